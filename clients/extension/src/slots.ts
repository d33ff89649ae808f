// Slot names: "agent", or "agent-" followed by 32 lower-case hexadecimal
// digits (a profile-scoped agent slot). The host refuses anything else with
// "Use an agent slot or a profile-scoped agent slot."; these helpers refuse
// it before a call is made (an ArgumentRangeError, a RangeError).

import { ArgumentRangeError } from './errors.js';

/** The agent slot. */
export const AGENT_SLOT = 'agent';

const PROFILE_ID = /^[0-9a-f]{32}$/;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const SLOT = /^(?:agent|agent-[0-9a-f]{32})$/;

/** Whether `slot` is a slot name the host accepts. */
export function isSlot(slot: unknown): slot is string {
  return typeof slot === 'string' && SLOT.test(slot);
}

/** Returns `slot` when the host accepts it as a slot name; throws an ArgumentRangeError otherwise. */
export function checkSlot(slot: unknown): string {
  if (!isSlot(slot)) {
    throw new ArgumentRangeError('A slot is "agent" or "agent-" followed by 32 lower-case hexadecimal digits.');
  }
  return slot;
}

/**
 * The profile-scoped slot for a profile identifier: 32 lower-case
 * hexadecimal digits (a random 128-bit id written in hex), or a UUID as
 * crypto.randomUUID() writes it (lower case, with its four hyphens), whose
 * hyphens are dropped. Throws an ArgumentRangeError for anything else; nothing else
 * is converted (no case folding, no trimming), so a bad id never maps onto
 * another profile's slot.
 */
export function profileSlot(profileId: string): string {
  if (typeof profileId === 'string' && UUID.test(profileId)) return `agent-${profileId.replaceAll('-', '')}`;
  if (typeof profileId !== 'string' || !PROFILE_ID.test(profileId)) {
    throw new ArgumentRangeError(
      'A profile id is 32 lower-case hexadecimal digits, or a lower-case UUID as crypto.randomUUID() writes it.',
    );
  }
  return `agent-${profileId}`;
}
