// The URL parser behind the service address rule. It cuts a text into the
// pieces the rule looks at and refuses what cannot be parsed; it never
// normalises, resolves or rewrites anything. Only http and https texts need
// exact behaviour; other schemes are parsed the same way and then refused by
// the caller.
//
// Deliberate choices (the parsing rules):
//  - a byte below 0x20 or 0x7F before the first '#' is unparsable;
//  - the fragment is everything after the first '#';
//  - a leading run [A-Za-z][A-Za-z0-9+.-]* ended by ':' is the scheme, kept in
//    lower case; a text beginning with ':' is unparsable;
//  - a single '?' at the very end means an empty query, otherwise the query is
//    everything after the first '?' (and so never empty);
//  - only "//" after the scheme opens an authority, which runs to the next
//    '/'; user information is everything before its last '@';
//  - the host part may hold letters, digits, - . _ ~ ! $ & ' ( ) * + , ; = :
//    [ ] < > " and bytes of 0x80 and above; '%' only as an escape of a byte of
//    0x80 or above, or as "%25", and escapes are decoded into the host name;
//  - a '[' must open the host part and be its only one; the last ']' closes
//    the literal, which must hold an IPv6 address (RFC 4291 section 2.2
//    forms, dotted IPv4 octets without leading zeros) with an optional
//    non-empty zone after "%25"; after the ']' comes nothing or ':' digits;
//  - an unbracketed host with ':' must continue with ':' digits only;
//  - port digits may be any number, none included; the value is not examined;
//  - every '%' in the path must be followed by two hexadecimal digits.
// Every step is a single forward scan: the work is linear in the text.
#pragma once

#include <optional>
#include <string_view>

#include "internal/nativehost/secret.h"

namespace ostrel {

// The scheme and host are copies of record text, so secret containers
// (secret.h).
struct ParsedURL {
  SecretString scheme;        // lower case; empty when the text has none
  bool hasAuthority = false;  // "//" followed the scheme
  bool hasUserinfo = false;   // an '@' in the authority, even with nothing before it
  SecretString host;          // brackets and port removed, escapes decoded
  bool hasPort = false;       // a ':' followed the host
  std::string_view port;      // the digits after that ':' (possibly none)
  std::string_view path;
  std::string_view query;     // empty for no '?' and for a single trailing '?'
  std::string_view fragment;  // after the first '#'
};

// Parses `text`; std::nullopt when it is unparsable. The views in the result
// refer into `text`.
std::optional<ParsedURL> ParseURL(std::string_view text);

// True when `text` is an IPv6 address in one of the RFC 4291 section 2.2 text
// forms (no zone, no brackets).
bool IsIPv6Address(std::string_view text);

}  // namespace ostrel
