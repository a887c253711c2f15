#pragma once

// Four P-256 keys found by the search a man in the middle would run against the designed
// pairing code (keys only, no nonces): the code of (viewer, relay-to-viewer) equals the
// code of (relay-to-host, host), 769187, so a relay holding the two relay keys would show
// both users the same code. About 1.8 million keys were tried, a few minutes on one core.
// Each text is a PKCS#8 private key as the identity store keeps it.
namespace lumaro::remote::testing {

inline constexpr const char* kViewerKeyPem = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgb4JO3CpmkLCtThI6
u1Gb+IZEwwoPqV6E52YaYb7S1NihRANCAAS9bsRdOoGaGu4znzO/SrCdIF1lsHmX
uNtq0m/F3UsXq8DyBUbqrqkMv8RNSqpzrLG/42QGxjfNkZYEBeIOe2zG
-----END PRIVATE KEY-----
)";

inline constexpr const char* kHostKeyPem = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg1LGRFFl5CEBqttKX
DZyDod31sJiWWiMU8E4lKZVu61WhRANCAARWsav54Z9gzGTysoyfQZ5oBS08zLQr
emcy3LdpdDRRi6F3lHltDoT0nOcg58BbUBxNpUi/Hm7HeLmbtPwqU2tU
-----END PRIVATE KEY-----
)";

inline constexpr const char* kRelayToViewerKeyPem = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg5wzl2bDHkILany/9
FnrQO8WQS+pI+cGEB6ehKimu6GWhRANCAAT3kiuQ+DmwpeA3cn5IJDHaCKM0A311
k6n6fnkfAUosqfOcnobhf/0f72aW0zlJ1rHE6XjZ3v4h0ybmD/15fOQ4
-----END PRIVATE KEY-----
)";

inline constexpr const char* kRelayToHostKeyPem = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgHuN5fPJxwX2VtshF
HkY2lVe/IgN3Yi5bzFHKJUfk8PmhRANCAASq2D5kqwBjHddqgDeX1Uk/ZMjHkys8
JORbxYsttgBWNoRP24wuLtORECw9TScegy7aQjygYp1HTuw4EZ65JRh/
-----END PRIVATE KEY-----
)";

}  // namespace lumaro::remote::testing
