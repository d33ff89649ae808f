// A strict JSON reader with the host's exact rules, so the client can judge
// a record text the way the host will (record_rules.ts). It reads a
// well-formed string (no lone surrogates: see record_rules.ts) and is
// stricter than JSON.parse in the host's ways:
//  - an object may not repeat a member name (compared after escapes are
//    decoded); the repeat is reported as soon as the name has been read;
//  - a value may be enclosed by at most MAX_JSON_DEPTH arrays or objects;
//  - numbers are kept as the exact characters written (JsonNumber);
//  - a \u escape of a surrogate that is not a high one directly followed by
//    an escaped low one decodes to U+FFFD, and the escape after it is read
//    on its own;
//  - whitespace is space, tab, line feed and carriage return only.
// Faults are found in input order and the first one decides. Objects come
// back as null-prototype objects (any member name is safe), arrays as
// arrays.

/** A value may be enclosed by at most this many arrays or objects. */
const MAX_JSON_DEPTH = 32;

/** A number, as the exact characters written. */
export class JsonNumber {
  constructor(readonly text: string) {}
}

export type JsonValue = null | boolean | string | JsonNumber | JsonValue[] | JsonObject;
export interface JsonObject {
  [name: string]: JsonValue;
}

/** Why a text is not strict JSON: a repeated member name, or anything else; `at` is the offset in UTF-16 units. */
export class JsonFault {
  constructor(
    readonly duplicate: boolean,
    readonly at: number,
    readonly why: string,
  ) {}
}

const REPLACEMENT = '\ufffd';

function isSpace(c: string | undefined): boolean {
  return c === ' ' || c === '\n' || c === '\r' || c === '\t';
}

function isDigit(c: string | undefined): boolean {
  return c !== undefined && c >= '0' && c <= '9';
}

class Reader {
  private p = 0;

  constructor(private readonly s: string) {}

  readAll(): JsonValue {
    this.skipSpace();
    const top = this.readValue(0);
    this.skipSpace();
    if (this.p !== this.s.length) this.fail('data after the value');
    return top;
  }

  private fail(why: string, at = this.p): never {
    throw new JsonFault(false, at, why);
  }

  private skipSpace(): void {
    while (isSpace(this.s[this.p])) this.p++;
  }

  private readValue(depth: number): JsonValue {
    if (depth > MAX_JSON_DEPTH) this.fail(`more than ${MAX_JSON_DEPTH} levels of nesting`);
    const c = this.s[this.p];
    if (c === undefined) this.fail('the text ends where a value is due');
    switch (c) {
      case '{':
        return this.readObject(depth);
      case '[':
        return this.readArray(depth);
      case '"':
        return this.readString();
      case 't':
        return this.readLiteral('true', true);
      case 'f':
        return this.readLiteral('false', false);
      case 'n':
        return this.readLiteral('null', null);
      default:
        return this.readNumber();
    }
  }

  private readLiteral(word: string, value: boolean | null): boolean | null {
    if (this.s.startsWith(word, this.p)) {
      this.p += word.length;
      return value;
    }
    return this.fail('not a JSON value');
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  private readNumber(): JsonNumber {
    const s = this.s;
    const start = this.p;
    let p = start;
    if (s[p] === '-') p++;
    if (!isDigit(s[p])) this.fail('not a JSON value', p);
    if (s[p] === '0') {
      p++;
    } else {
      while (isDigit(s[p])) p++;
    }
    if (s[p] === '.') {
      p++;
      if (!isDigit(s[p])) this.fail('a digit is due after "."', p);
      while (isDigit(s[p])) p++;
    }
    if (s[p] === 'e' || s[p] === 'E') {
      p++;
      if (s[p] === '+' || s[p] === '-') p++;
      if (!isDigit(s[p])) this.fail('a digit is due in the exponent', p);
      while (isDigit(s[p])) p++;
    }
    this.p = p;
    return new JsonNumber(s.slice(start, p));
  }

  /** Four hexadecimal digits at `p`, or -1. */
  private hex4(p: number): number {
    const digits = this.s.slice(p, p + 4);
    return /^[0-9A-Fa-f]{4}$/.test(digits) ? parseInt(digits, 16) : -1;
  }

  // The cursor is on the opening quotation mark.
  private readString(): string {
    const s = this.s;
    let p = this.p + 1;
    let out = '';
    for (;;) {
      const c = s[p];
      if (c === undefined) this.fail('a string is not closed', p);
      if (c === '"') break;
      if (c < ' ') this.fail('a control character in a string (write it as an escape)', p);
      if (c !== '\\') {
        out += c;
        p++;
        continue;
      }
      const escape = s[p + 1];
      p += 2;
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out += escape;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          let cp = this.hex4(p);
          if (cp < 0) this.fail('"\\u" is not followed by four hexadecimal digits', p - 2);
          p += 4;
          if (cp >= 0xd800 && cp <= 0xdfff) {
            // Only a high surrogate directly followed by an escaped low one
            // makes a pair; anything else is U+FFFD.
            const low = cp <= 0xdbff && s[p] === '\\' && s[p + 1] === 'u' ? this.hex4(p + 2) : -1;
            if (low >= 0xdc00 && low <= 0xdfff) {
              out += String.fromCharCode(cp, low);
              p += 6;
              break;
            }
            cp = REPLACEMENT.charCodeAt(0);
          }
          out += String.fromCharCode(cp);
          break;
        }
        default:
          this.fail('an unknown escape', p - 2);
      }
    }
    this.p = p + 1;
    return out;
  }

  // The cursor is on '['.
  private readArray(depth: number): JsonValue[] {
    const items: JsonValue[] = [];
    this.p++;
    this.skipSpace();
    if (this.s[this.p] === ']') {
      this.p++;
      return items;
    }
    for (;;) {
      items.push(this.readValue(depth + 1));
      this.skipSpace();
      const c = this.s[this.p++];
      if (c === ']') return items;
      if (c !== ',') this.fail('"," or "]" is due', this.p - 1);
      this.skipSpace();
    }
  }

  // The cursor is on '{'.
  private readObject(depth: number): JsonObject {
    const object: JsonObject = Object.create(null) as JsonObject;
    this.p++;
    this.skipSpace();
    if (this.s[this.p] === '}') {
      this.p++;
      return object;
    }
    for (;;) {
      const at = this.p;
      if (this.s[this.p] !== '"') this.fail('a member name (a string) is due');
      const name = this.readString();
      if (Object.hasOwn(object, name)) throw new JsonFault(true, at, `the member "${name}" appears twice`);
      this.skipSpace();
      if (this.s[this.p] !== ':') this.fail('":" is due');
      this.p++;
      this.skipSpace();
      object[name] = this.readValue(depth + 1);
      this.skipSpace();
      const c = this.s[this.p++];
      if (c === '}') return object;
      if (c !== ',') this.fail('"," or "}" is due', this.p - 1);
      this.skipSpace();
    }
  }
}

/** The value of a strict JSON text; throws a JsonFault. `text` must hold no lone surrogate. */
export function strictJson(text: string): JsonValue {
  return new Reader(text).readAll();
}
