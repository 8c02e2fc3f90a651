// The client guide's worked example of the client signature is one the server accepts.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "middleware/client_sign.h"
#include "support/request.h"

namespace {

// The "name: value" lines of the guide's fenced block that holds the example.
std::map<std::string, std::string> signatureExample() {
  // If the guide cannot be opened, the loop ends at once and the empty map fails the test's first
  // assertion.
  std::ifstream in(SOURCE_DIR "/docs/clients.md");
  std::map<std::string, std::string> block;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("```")) {
      // A fence line both opens and closes a block. The block is returned at its closing fence if
      // it held an X-Sign line; otherwise it is dropped and the search goes on.
      if (inside && block.contains("X-Sign")) return block;
      inside = !inside;
      block.clear();
      continue;
    }
    const size_t colon = line.find(':');
    if (!inside || colon == std::string::npos) continue;
    block[line.substr(0, colon)] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return {};
}

TEST(ClientGuideTest, TheWorkedSignatureIsAcceptedByTheServer) {
  auto example = signatureExample();
  ASSERT_TRUE(example.contains("X-Sign")) << "no worked example in docs/clients.md";
  const std::string request = example["request"];
  const std::string method = request.substr(0, request.find(' '));
  const std::string target = request.substr(request.find(' ') + 1);
  http::Context ctx;
  testing_support::makeRequest(ctx, method, target,
                               {{"X-Sign", example["X-Sign"]},
                                {"X-Sign-Ts", example["X-Sign-Ts"]},
                                {"X-Sign-Nonce", example["X-Sign-Nonce"]}});
  std::string shown = middleware::signingText(ctx.method(), ctx.path(), ctx.rawQuery(), example["X-Sign-Ts"],
                                              example["X-Sign-Nonce"]);
  // The guide shows the signed text on one line, with each line break written as a backslash and
  // an n. The replacement is two characters long, so the search resumes at at + 2.
  for (size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at + 2)) shown.replace(at, 1, "\\n");
  EXPECT_EQ(example["signed text"], shown);

  config::ClientSignConfig cfg;
  cfg.enabled = true;
  cfg.secret = example["secret"];
  // The server's clock is pinned to 5 seconds after the example's own timestamp, so the fixed
  // example does not grow stale as real time passes.
  const auto signedAt = std::chrono::system_clock::time_point(std::chrono::seconds(std::stoll(example["X-Sign-Ts"])));
  middleware::ClientSign(cfg, [&] { return signedAt + std::chrono::seconds(5); })(ctx);
  EXPECT_FALSE(ctx.isAborted()) << ctx.responseBody();
}

}  // namespace
