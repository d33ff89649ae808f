// A typical agent connection record that passes every record rule: an agent
// key pair with real P-256 coordinates, an owner verification key, a token,
// an https service address and labels (one with an escaped non-ASCII letter).
// Shared by the protocol tests and the record benchmark.
#pragma once

#include <string_view>

namespace ostrel::testing {

inline constexpr std::string_view kTypicalRecord =
    R"({"v":1,"privateKey":{"kty":"EC","crv":"P-256","x":"0doIDmRrbww2kCy4HBSIWTuj4MpNCFFvszMMzi7jAqU",)"
    R"("y":"PRDGF3vyFRtaH4eF7v7vSjU0kRYjKVQK67jdD2IemjM","d":"ZKrV6WITLjrTuUNLU2sig752yo24TYTruadXkIyonZA",)"
    R"("ext":true,"key_ops":["deriveBits"]},"publicKey":{"kty":"EC","crv":"P-256",)"
    R"("x":"0doIDmRrbww2kCy4HBSIWTuj4MpNCFFvszMMzi7jAqU","y":"PRDGF3vyFRtaH4eF7v7vSjU0kRYjKVQK67jdD2IemjM",)"
    R"("ext":true,"key_ops":[]},"token":"tok_0123456789abcdefABCDEF","deviceId":"device-1",)"
    R"("serverUrl":"https://agent.example.com/v1","label":"Work laptop \u00e9","ownerPublicKey":{"kty":"EC",)"
    R"("crv":"P-256","x":"y8uWwir6y8Qe0X6enaW63jKqm3HYdHACJvrlIbcYSxQ",)"
    R"("y":"7CRWKf7jFwQaa5stZYAECLVTBcgiP53WC_z8tgz9YbA","key_ops":["verify"]}})";

}  // namespace ostrel::testing
