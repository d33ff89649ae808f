// Typed client for the Ostrel native host, for Manifest V3 extensions.
// The protocol it speaks is described in docs/protocol.md.

export { NativeHost, HOST_NAME, type NativeHostOptions, type RetryOptions, type UpdateFunction } from './host.js';
export {
  NativeHostError,
  HostError,
  HostUnavailableError,
  HostExitedError,
  HostTimeoutError,
  CallAbortedError,
  ProtocolError,
  ContextError,
  UpdateFunctionError,
  ArgumentTypeError,
  ArgumentRangeError,
  RecordError,
  isNotSetUp,
  isClientError,
  type ClientError,
  type NotSetUpError,
} from './errors.js';
export { serveRelay, type RelayOptions, type RelayServerRuntime, type RuntimePort } from './relay.js';
export { HOST_ERROR_CODES, type HostErrorCode } from './host_messages.js';
export type {
  Operation,
  Request,
  CallOptions,
  Outcome,
  ErrorKind,
  StatusResult,
  SaveResult,
  LoadResult,
  DeleteResult,
  UpdateResult,
  NativeRuntime,
  NativePort,
  LockManagerLike,
  AgentRecord,
  RecordFields,
  AgentPrivateJwk,
  AgentPublicJwk,
  OwnerPublicJwk,
  P256PublicJwk,
} from './types.js';
export { AGENT_SLOT, isSlot, checkSlot, profileSlot } from './slots.js';
export { buildRecord, parseRecord, importAgentKeys } from './record.js';
export { validateRecord, RECORD_LIMITS } from './record_rules.js';
