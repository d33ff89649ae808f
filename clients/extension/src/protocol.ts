// The check that turns a host's reply into a typed result or an error. The
// reference is docs/protocol.md.

import { HostError, ProtocolError } from './errors.js';
import type { Operation, ResultOf } from './types.js';

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The typed result of `reply` for a request of `op`; throws the HostError of
 * an error response, or a ProtocolError for anything that is not a response
 * to `op`.
 */
export function decodeReply<O extends Operation>(op: O, reply: unknown): ResultOf[O] {
  const wrong = (what: string) => new ProtocolError(`Unexpected reply to ${op}: ${what}.`, op, reply);
  if (!isObject(reply)) throw wrong('not an object');
  if (reply.ok === false) {
    const error = reply.error;
    if (!isObject(error) || typeof error.code !== 'string' || typeof error.message !== 'string') {
      throw wrong('error response without code and message');
    }
    throw new HostError(error.code, error.message, op);
  }
  if (reply.ok !== true) throw wrong('no "ok"');
  if (reply.op !== op) throw wrong(`response for ${JSON.stringify(reply.op)}`);
  switch (op) {
    case 'status': {
      const { available, backend, present } = reply;
      if (typeof available !== 'boolean' || typeof backend !== 'string' || typeof present !== 'boolean') {
        throw wrong('status members');
      }
      return { available, backend, present } as ResultOf[O];
    }
    case 'save':
      if (reply.present !== true) throw wrong('"present" is not true');
      return { present: true } as ResultOf[O];
    case 'load':
      if (reply.present === true && typeof reply.value === 'string') {
        return { present: true, value: reply.value } as ResultOf[O];
      }
      if (reply.present === false && reply.value === null) return { present: false, value: null } as ResultOf[O];
      throw wrong('load members');
    case 'delete':
      if (reply.present !== false) throw wrong('"present" is not false');
      return { present: false } as ResultOf[O];
  }
  throw wrong('unknown operation');
}
