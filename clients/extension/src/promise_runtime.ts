// Firefox's native messaging, in the shape the transports use.
//
// Firefox offers `browser.runtime` (its `chrome.runtime` is the same object
// there): sendNativeMessage returns a promise that rejects with the
// browser's text, and a port that ends with an error carries it in
// `port.error`, while runtime.lastError stays unset in onDisconnect
// (measured with Firefox ESR 153). The transports read the browser's text
// from `lastError` while a callback or disconnect listener runs, as
// Chromium sets it; this adapter sets its own `lastError` in the same way
// from the promise's rejection and from `port.error` (falling back to the
// runtime's lastError, for a promise wrapper over chrome.runtime in
// Chromium). A call the browser refuses at once (a host name it does not
// accept) still throws, as chrome.runtime's does.

import type { NativePort, NativeRuntime } from './types.js';

/** A port as browser.runtime.connectNative returns it: `error` is set when it ended with one. */
interface PromisePort extends NativePort {
  readonly error?: { message?: string } | null;
}

/** The part of browser.runtime the adapter uses. */
export interface PromiseNativeRuntime {
  readonly lastError?: { message?: string } | null;
  sendNativeMessage(application: string, message: object): Promise<unknown>;
  connectNative(application: string): PromisePort;
}

/** browser.runtime of the extension (Firefox, or a promise wrapper elsewhere); undefined where there is none. */
export function browserNamespaceRuntime(): unknown {
  return (globalThis as { browser?: { runtime?: unknown } }).browser?.runtime;
}

function textOf(error: unknown): string | undefined {
  if (error instanceof Error) return error.message || undefined;
  const message = (error as { message?: unknown } | null | undefined)?.message;
  return typeof message === 'string' && message !== '' ? message : undefined;
}

/** `runtime` (promise-based) as a NativeRuntime that reports the browser's texts through `lastError`. */
export function promiseRuntime(runtime: PromiseNativeRuntime): NativeRuntime {
  let lastError: { message?: string } | undefined;
  // Sets lastError only while `f` runs, as Chromium does.
  const during = (error: { message?: string } | undefined, f: () => void) => {
    lastError = error;
    try {
      f();
    } finally {
      lastError = undefined;
    }
  };
  return {
    get lastError() {
      return lastError;
    },
    sendNativeMessage(application, message, callback) {
      runtime.sendNativeMessage(application, message).then(
        (reply) => callback(reply),
        // A rejection without a text is still a failure: the transports then give their own.
        (error: unknown) => {
          const text = textOf(error);
          during(text === undefined ? {} : { message: text }, () => callback(undefined));
        },
      );
    },
    connectNative(application) {
      const port = runtime.connectNative(application);
      const adapted: NativePort = {
        postMessage: (message) => port.postMessage(message),
        disconnect: () => port.disconnect(),
        onMessage: port.onMessage,
        onDisconnect: {
          addListener(callback) {
            port.onDisconnect.addListener(() => {
              // No text: the host's port just ended (Firefox gives none when the host exits).
              const text = textOf(port.error) ?? textOf(runtime.lastError);
              during(text === undefined ? undefined : { message: text }, () => callback(adapted));
            });
          },
        },
      };
      return adapted;
    },
  };
}

/**
 * `runtime` as the transports take it: browser.runtime itself (given as an
 * option) is promise-based and adapted; anything else is used as it is.
 */
export function nativeRuntime(runtime: NativeRuntime): NativeRuntime {
  const promised = browserNamespaceRuntime();
  return promised !== undefined && runtime === promised ? promiseRuntime(runtime as unknown as PromiseNativeRuntime) : runtime;
}
