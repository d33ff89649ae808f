// Typed client for the Ostrel native host, for Manifest V3 extensions.
// The protocol it speaks is described in docs/protocol.md.

export { NativeHost, HOST_NAME, type NativeHostOptions, type RetryOptions } from './host.js';
export {
  NativeHostError,
  HostError,
  HostUnavailableError,
  HostExitedError,
  ProtocolError,
  type ErrorKind,
  type HostErrorCode,
} from './errors.js';
export type { Operation, Request, StatusResult, SaveResult, LoadResult, DeleteResult } from './protocol.js';
export { AGENT_SLOT, isSlot, checkSlot, profileSlot } from './slots.js';
export {
  buildRecord,
  parseRecord,
  importAgentKeys,
  RecordError,
  RECORD_LIMITS,
  type AgentRecord,
  type RecordFields,
  type AgentPrivateJwk,
  type AgentPublicJwk,
  type OwnerPublicJwk,
  type P256PublicJwk,
} from './record.js';
export type { NativeRuntime, NativePort } from './transport.js';
