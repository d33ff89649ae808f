// The checks of what callers pass in: option objects, numbers of
// milliseconds, counts and signals. Each refusal is an ArgumentTypeError or
// an ArgumentRangeError naming the option, thrown before anything is sent.
//
// An option object is a plain object (or left out); a member it does not
// know is refused, not ignored, so a misspelt "timeout" cannot silently
// leave a call without the limit its caller meant.

import { ArgumentRangeError, ArgumentTypeError } from './errors.js';

/** The largest delay setTimeout takes (2^31 - 1 ms); a longer one fires at once. */
export const MAX_TIMER_MS = 2 ** 31 - 1;

function describe(value: unknown): string {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  return typeof value === 'string' ? 'a string' : `a ${typeof value}`;
}

/**
 * `value` as an object of options named `what` whose members are among
 * `known` ({} when undefined); an ArgumentTypeError for anything else, naming
 * the members it does not know.
 */
export function checkOptions<T extends object>(what: string, value: T | undefined, known: readonly string[]): T {
  if (value === undefined) return {} as T;
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    throw new ArgumentTypeError(`${what} must be an object of options (or left out), not ${describe(value)}.`);
  }
  const unknown = Object.keys(value).filter((name) => !known.includes(name));
  if (unknown.length > 0) {
    const names = unknown.map((name) => JSON.stringify(name)).join(', ');
    throw new ArgumentTypeError(
      `${what}: unknown option${unknown.length > 1 ? 's' : ''} ${names}; the options are ${known.join(', ')}.`,
    );
  }
  return value;
}

/** `value`, when it is a number of milliseconds from `min` to 2^31 - 1 (or Infinity, when allowed); an ArgumentRangeError naming `name` otherwise. */
export function checkMs(name: string, value: unknown, min: number, infinity = true): number {
  if (typeof value === 'number' && ((infinity && value === Infinity) || (value >= min && value <= MAX_TIMER_MS))) {
    return value;
  }
  throw new ArgumentRangeError(
    `${name} must be a number of milliseconds from ${min} to ${MAX_TIMER_MS}${infinity ? ', or Infinity' : ''}.`,
  );
}

export function checkInteger(name: string, value: unknown, min: number, max: number): number {
  if (typeof value === 'number' && Number.isInteger(value) && value >= min && value <= max) return value;
  throw new ArgumentRangeError(`${name} must be an integer from ${min} to ${max}.`);
}

/** Whether `value` is an object with a function for each of `methods`. */
export function hasMethods(value: unknown, ...methods: string[]): boolean {
  return (
    typeof value === 'object' &&
    value !== null &&
    methods.every((method) => typeof (value as Record<string, unknown>)[method] === 'function')
  );
}

export function checkSignal(signal: unknown): AbortSignal | undefined {
  if (signal === undefined) return undefined;
  const s = signal as AbortSignal;
  if (typeof s === 'object' && s !== null && typeof s.aborted === 'boolean' && typeof s.addEventListener === 'function') {
    return s;
  }
  throw new ArgumentTypeError('signal must be an AbortSignal.');
}
