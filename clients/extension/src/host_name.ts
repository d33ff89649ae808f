// The host's registered native-messaging name: a leaf, so that the host
// object and the relay both use it without importing each other.

/** The host's registered native-messaging name. */
export const HOST_NAME = 'com.ostrel.native_host';
