// The host's URL reading for a record's service address, on a JavaScript
// string (record_rules.ts). It cuts a text into the pieces the rule looks at
// and refuses what cannot be parsed; it never normalises anything. The
// choices are the host's, one for one:
//  - a character below U+0020 or U+007F before the first '#' is unparsable;
//  - the fragment is everything after the first '#';
//  - a leading run [A-Za-z][A-Za-z0-9+.-]* ended by ':' is the scheme, kept
//    in lower case; a text beginning with ':' is unparsable;
//  - a single '?' at the very end means an empty query, otherwise the query
//    is everything after the first '?';
//  - only "//" after the scheme opens an authority, which runs to the next
//    '/'; user information is everything before its last '@';
//  - the host part may hold letters, digits, - . _ ~ ! $ & ' ( ) * + , ; = :
//    [ ] < > " and any non-ASCII character; '%' only as an escape of a byte
//    of 0x80 or above, or as "%25";
//  - a '[' must open the host part and be its only one; the last ']' closes
//    the literal, which must hold an IPv6 address with an optional non-empty
//    zone after "%25"; after the ']' comes nothing or ':' digits;
//  - an unbracketed host with ':' must continue with ':' digits only;
//  - every '%' in the path must be followed by two hexadecimal digits.
// Non-ASCII characters stand for their UTF-8 bytes, all of 0x80 and above,
// which none of these rules tell apart.

export interface ParsedUrl {
  scheme: string;
  hasUserinfo: boolean;
  /** Brackets and port removed, escapes decoded (an escaped byte as the character of that code). */
  host: string;
  query: string;
  fragment: string;
}

function isAlpha(c: string): boolean {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
function isDigit(c: string): boolean {
  return c >= '0' && c <= '9';
}
function isHex(c: string | undefined): boolean {
  return c !== undefined && /^[0-9A-Fa-f]$/.test(c);
}
function isSchemeChar(c: string): boolean {
  return isAlpha(c) || isDigit(c) || c === '+' || c === '-' || c === '.';
}
const HOST_PUNCTUATION = "-._~!$&'()*+,;=:[]<>\"";
function isHostChar(c: string): boolean {
  return isAlpha(c) || isDigit(c) || HOST_PUNCTUATION.includes(c);
}
/** Whether `s` holds a C0 control character (U+0000..U+001F) or DEL. */
function hasControl(s: string): boolean {
  return [...s].some((c) => c < ' ' || c === '\x7f');
}
function allDigits(s: string): boolean {
  return [...s].every(isDigit);
}
function isEscapeAt(s: string, i: number): boolean {
  return s[i] === '%' && isHex(s[i + 1]) && isHex(s[i + 2]);
}
function escapedByte(s: string, i: number): number {
  return parseInt(s.slice(i + 1, i + 3), 16);
}

function isValidHostText(s: string): boolean {
  for (let i = 0; i < s.length; ) {
    const c = s[i]!;
    if (c === '%') {
      if (!isEscapeAt(s, i)) return false;
      const b = escapedByte(s, i);
      if (b < 0x80 && b !== 0x25) return false;
      i += 3;
      continue;
    }
    if (c.charCodeAt(0) < 0x80 && !isHostChar(c)) return false;
    i++;
  }
  return true;
}

function decodeHost(s: string): string {
  return s.replace(/%[0-9A-Fa-f]{2}/g, (escape) => String.fromCharCode(parseInt(escape.slice(1), 16)));
}

function isValidPath(s: string): boolean {
  for (let i = s.indexOf('%'); i >= 0; i = s.indexOf('%', i + 3)) {
    if (!isEscapeAt(s, i)) return false;
  }
  return true;
}

// Four octets 0..255, no leading zeros, nothing else.
function isIPv4Dotted(s: string): boolean {
  let i = 0;
  for (let octet = 0; octet < 4; octet++) {
    if (octet > 0) {
      if (s[i] !== '.') return false;
      i++;
    }
    const start = i;
    let value = 0;
    while (i < s.length && isDigit(s[i]!) && i - start < 3) {
      value = value * 10 + Number(s[i]);
      i++;
    }
    const digits = i - start;
    if (digits === 0 || value > 255) return false;
    if (digits > 1 && s[start] === '0') return false;
  }
  return i === s.length;
}

/** True for an IPv6 address in one of the RFC 4291 section 2.2 text forms (no zone, no brackets). */
function isIPv6Address(s: string): boolean {
  const n = s.length;
  let i = 0;
  let groups = 0;
  let compressed = false;
  if (s.startsWith('::')) {
    compressed = true;
    i = 2;
    if (i === n) return true;
  }
  for (;;) {
    let j = i;
    while (j < n && isHex(s[j]) && j - i <= 4) j++;
    if (j < n && s[j] === '.') {
      // A dotted tail fills the last 32 bits and ends the text.
      if (groups > 6 || !isIPv4Dotted(s.slice(i))) return false;
      groups += 2;
      break;
    }
    if (j === i || j - i > 4) return false;
    groups++;
    if (groups > 8) return false;
    i = j;
    if (i === n) break;
    if (s[i] !== ':') return false;
    i++;
    if (s[i] === ':') {
      if (compressed) return false;
      compressed = true;
      i++;
      if (i === n) break;
    } else if (i === n) {
      return false;
    }
  }
  return compressed ? groups < 8 : groups === 8;
}

function parseHostPart(hostPart: string, url: ParsedUrl): boolean {
  if (!isValidHostText(hostPart)) return false;
  const open = hostPart.indexOf('[');
  if (open >= 0) {
    if (open !== 0 || hostPart.indexOf('[', 1) >= 0) return false;
    const close = hostPart.lastIndexOf(']');
    if (close < 0) return false;
    const after = hostPart.slice(close + 1);
    if (after !== '' && (after[0] !== ':' || !allDigits(after.slice(1)))) return false;
    const inner = hostPart.slice(1, close);
    // The first '%' must open the zone.
    const percent = inner.indexOf('%');
    if (!isIPv6Address(percent >= 0 ? inner.slice(0, percent) : inner)) return false;
    if (percent >= 0) {
      if (inner.slice(percent, percent + 3) !== '%25') return false;
      if (inner.length - percent === 3) return false;
    }
    url.host = decodeHost(inner);
    return true;
  }
  const colon = hostPart.indexOf(':');
  if (colon >= 0 && !allDigits(hostPart.slice(colon + 1))) return false;
  url.host = decodeHost(colon >= 0 ? hostPart.slice(0, colon) : hostPart);
  return true;
}

/** The pieces of `text`, or null when it is unparsable. */
export function parseUrl(text: string): ParsedUrl | null {
  const url: ParsedUrl = { scheme: '', hasUserinfo: false, host: '', query: '', fragment: '' };
  let rest = text;
  const hash = rest.indexOf('#');
  if (hash >= 0) {
    url.fragment = rest.slice(hash + 1);
    rest = rest.slice(0, hash);
  }
  if (hasControl(rest)) return null;
  if (rest.startsWith(':')) return null;
  if (rest !== '' && isAlpha(rest[0]!)) {
    let i = 1;
    while (i < rest.length && isSchemeChar(rest[i]!)) i++;
    if (rest[i] === ':') {
      url.scheme = rest.slice(0, i).toLowerCase();
      rest = rest.slice(i + 1);
    }
  }
  const question = rest.indexOf('?');
  if (question >= 0 && question === rest.length - 1) {
    rest = rest.slice(0, -1);
  } else if (question >= 0) {
    url.query = rest.slice(question + 1);
    rest = rest.slice(0, question);
  }
  let path = rest;
  if (rest.startsWith('//')) {
    let authority = rest.slice(2);
    const slash = authority.indexOf('/');
    path = '';
    if (slash >= 0) {
      path = authority.slice(slash);
      authority = authority.slice(0, slash);
    }
    const at = authority.lastIndexOf('@');
    if (at >= 0) {
      url.hasUserinfo = true;
      authority = authority.slice(at + 1);
    }
    if (!parseHostPart(authority, url)) return null;
  }
  return isValidPath(path) ? url : null;
}
