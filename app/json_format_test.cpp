#include "app/json_format.h"

#include <gtest/gtest.h>

namespace lumaro::remote::app {
namespace {

TEST(JsonFormat, IndentsByTwoKeepingOrderAndTheTextOfStringsAndNumbers) {
  const std::string compact =
      R"({"status":"a, b: {c} [d] \"e\\","n":50.000000,"pairing":null,"o":{},"devices":[{"id":"x%2","k":[1,true]},[]]})";
  EXPECT_EQ(indentJson(compact), R"({
  "status": "a, b: {c} [d] \"e\\",
  "n": 50.000000,
  "pairing": null,
  "o": {},
  "devices": [
    {
      "id": "x%2",
      "k": [
        1,
        true
      ]
    },
    []
  ]
})");
  EXPECT_EQ(indentJson(" { \"a\" : [ ] } "), "{\n  \"a\": []\n}");
}

}  // namespace
}  // namespace lumaro::remote::app
