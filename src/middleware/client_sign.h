#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "http/context.h"

namespace middleware {

/// The text a client signs: method, decoded path, raw query, timestamp and nonce, joined by line feeds.
std::string signingText(std::string_view method, std::string_view path, std::string_view rawQuery,
                        std::string_view timestamp, std::string_view nonce);

/// The client-signature guard: with `enabled` and a secret, only requests carrying X-Sign (hex
/// HMAC-SHA-256 of the signing text), X-Sign-Ts (Unix seconds within the window) and X-Sign-Nonce
/// pass; others stop with 401. Otherwise every request passes. `now` is replaced in tests.
http::HandlerFunc ClientSign(
    const config::ClientSignConfig& cfg,
    std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now);

}  // namespace middleware
