#pragma once

// A work display identity that passes every rule, for the tests of the
// records and checks that carry one.

#include "remote/control/control_work_publication_identity.hpp"

namespace tw::testing {

// Host "BQUF…" (32 bytes of 5), console user 501 in "session-1" with audit
// id 100007, the hardware identity of its configuration, 1920 × 1080, and
// two physical displays beside the work display.
inline ControlWorkPublicationIdentity validWorkIdentity() {
  return {"BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU",
          "0C6B3E1A-5D2F-4A8B-9C7E-1F2A3B4C5D6E",
          501,
          "session-1",
          100007,
          "7d3f5a2c-1b4e-4c6d-8e9f-0a1b2c3d4e5f",
          "BgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgYGBgY",
          "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc",
          "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
          5527371,
          372649814,
          1669837775,
          1920,
          1080,
          "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d",
          {"11111111-2222-4333-8444-555555555555", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"}};
}

}  // namespace tw::testing
