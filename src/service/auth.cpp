/*
 * Signs users in, renews access tokens and ends sessions, keeping refresh tokens in the repository
 * as digests. Login passes through the throttle, the account lookup and the password check before
 * it revokes the earlier tokens and issues a new pair. The other token calls hash the presented
 * text and find its row, and Refresh also requires that the row is still valid. The throttle is
 * optional, and the injected clock supplies the times written to and compared with the rows.
 */
#include "service/auth.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cctype>
#include <limits>
#include <optional>

#include "pkg/digest/digest.h"

namespace service {

namespace {

constexpr size_t kRefreshTokenBytes = 32;

dto::UserPayload payloadOf(const model::User& u) { return dto::UserPayload{u.ID, u.Username, u.Email}; }

// The key failed sign-ins are counted under. A known account is its id, however its name was written
// (the database matches names without regard to case); an unknown name is the digest of its lower-case
// text, which keeps the key short whatever was sent.
std::string throttleKey(std::optional<uint32_t> userID, std::string_view account) {
  // The prefixes keep the two kinds of key apart. User 7 is counted under "id:7" whether the user
  // name or the e-mail was typed.
  if (userID) return "id:" + std::to_string(*userID);
  std::string lower(account);
  // std::tolower is undefined for negative values other than EOF, and a plain char may be negative
  // for bytes above 0x7F; hence the cast to unsigned char first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "name:" + digest::sha256Hex(lower);
}

// now + hours, held at the largest stored time instead of wrapping into the past.
uint32_t expiryAfter(uint32_t now, int64_t hours) {
  // The limit is compared in hours, before multiplying, so that hours * 3600 cannot overflow. With
  // now = 1700000000 there are 2594967295 seconds left, or 720824 whole hours: 720824 gives
  // 4294966400, while 720825 is held at 4294967295.
  constexpr int64_t kMax = std::numeric_limits<uint32_t>::max();
  if (hours > (kMax - now) / 3600) return static_cast<uint32_t>(kMax);
  return static_cast<uint32_t>(now + hours * 3600);
}

class authService final : public AuthService {
 public:
  authService(std::shared_ptr<repository::UserRepository> users,
              std::shared_ptr<repository::RefreshTokenRepository> refresh, const jwt::Manager& jwt,
              int64_t accessTTLSeconds, int64_t refreshExpireHours, Clock now, LoginGuard guard)
      : users_(std::move(users)),
        refresh_(std::move(refresh)),
        jwt_(jwt),
        accessTTLSeconds_(accessTTLSeconds),
        refreshExpireHours_(refreshExpireHours),
        now_(std::move(now)),
        guard_(std::move(guard)) {}

  std::expected<dto::LoginResponse, Error> Login(const call::Context& ctx, std::string_view account,
                                                 std::string_view password,
                                                 std::string_view clientAddress) const override {
    // The address is checked before any query or password hashing, so a throttled client costs
    // neither.
    if (int64_t wait = retryAfter(clientAddress, &LoginThrottle::addressRetryAfter); wait > 0)
      return std::unexpected(tooManyRequests(wait));
    auto user = users_->FindByAccount(ctx, account);
    // The key is built once and used for the check, the failure count and the clearing, which must
    // agree. When the lookup gives no user, it falls back to the typed name.
    const std::string key = throttleKey(user ? std::optional(user->ID) : std::nullopt, account);
    // This can only follow the lookup, because the key depends on the user's id. While the wait
    // lasts, even the right password is refused.
    if (int64_t wait = retryAfter(key, &LoginThrottle::accountRetryAfter); wait > 0)
      return std::unexpected(tooManyRequests(wait));
    // An unknown account costs a password check too, so that the answer's timing does not tell it apart;
    // the dummy's result is never used. One answer for every failed check.
    const bool passed = user ? guard_.checkPassword(password, user->PasswordHash)
                             : (guard_.checkPassword(password, kDummyPasswordHash), false);
    if (!passed) {
      // A lookup that failed says nothing about the password: counting it would let a database outage
      // lock accounts and addresses out once it is over.
      const bool lookedUp = user || user.error().notFound();
      if (guard_.throttle && lookedUp) guard_.throttle->recordFailure(key, clientAddress);
      return std::unexpected(unauthorized("invalid credentials"));
    }
    // Past the return above, user holds a value, since passed can be true only on the branch that
    // found one; the dereferences below rely on that. The success clears the account's key and
    // does not pass the client's address.
    if (guard_.throttle) guard_.throttle->clearAccount(key);

    // Revocation has to come before issueRefresh: the other way round, it would also revoke the
    // token just created.
    if (auto revoked = refresh_->RevokeAllByUser(ctx, user->ID); !revoked)
      return std::unexpected(NewError(500, "revoke stale sessions: " + revoked.error().message));
    auto access = jwt_.Generate(user->ID, user->Username, user->Email);
    if (!access) return std::unexpected(internalErr(access.error()));
    auto refreshToken = issueRefresh(ctx, user->ID);
    if (!refreshToken) return std::unexpected(std::move(refreshToken.error()));
    return dto::LoginResponse{std::move(*access), std::move(*refreshToken), accessTTLSeconds_,
                              payloadOf(*user)};
  }

  std::expected<dto::RefreshResponse, Error> Refresh(const call::Context& ctx,
                                                     std::string_view refreshToken) const override {
    auto row = lookupRefresh(ctx, refreshToken);
    if (!row) return std::unexpected(std::move(row.error()));
    // The user is read again rather than taken from the token row, so the new access token carries
    // the current name and e-mail.
    auto user = users_->FindByID(ctx, row->UserID);
    if (!user) return std::unexpected(unauthorized("invalid refresh token"));
    auto access = jwt_.Generate(user->ID, user->Username, user->Email);
    if (!access) return std::unexpected(internalErr(access.error()));
    return dto::RefreshResponse{std::move(*access), accessTTLSeconds_};
  }

  std::expected<void, Error> Logout(const call::Context& ctx, std::string_view refreshToken) const override {
    auto row = findRefresh(ctx, refreshToken);
    if (!row) return {};
    if (auto revoked = refresh_->Revoke(ctx, row->ID); !revoked)
      return std::unexpected(internalErr(revoked.error()));
    return {};
  }

  std::expected<int64_t, Error> RevokeAllByRefresh(const call::Context& ctx,
                                                   std::string_view refreshToken) const override {
    auto row = findRefresh(ctx, refreshToken);
    if (!row) return std::unexpected(unauthorized("invalid refresh token"));
    auto revoked = refresh_->RevokeAllByUser(ctx, row->UserID);
    if (!revoked) return std::unexpected(internalErr(revoked.error()));
    return *revoked;
  }

  std::expected<dto::UserPayload, Error> Me(const call::Context& ctx, uint32_t userID) const override {
    // The record is read at each call, so a user that FindByID no longer returns gets 401 even
    // with an access token that still verifies.
    auto user = users_->FindByID(ctx, userID);
    if (!user) return std::unexpected(unauthorized("unauthorized"));
    return payloadOf(*user);
  }

 private:
  // The member pointer lets one helper serve both the address and the account query. Without a
  // throttle the answer is 0, which Login takes as no wait.
  int64_t retryAfter(std::string_view key, int64_t (LoginThrottle::*query)(std::string_view)) const {
    return guard_.throttle ? (*guard_.throttle.*query)(key) : 0;
  }

  uint32_t nowSeconds() const {
    return static_cast<uint32_t>(std::chrono::floor<std::chrono::seconds>(now_().time_since_epoch()).count());
  }

  // Only the digest is stored; the plain token leaves through the return value, and only after its
  // row was created. One clock reading serves both times, so they lie exactly the configured
  // lifetime apart unless expiryAfter caps it.
  std::expected<std::string, Error> issueRefresh(const call::Context& ctx, uint32_t userID) const {
    auto fresh = newRefreshToken();
    if (!fresh) return std::unexpected(NewError(500, "generate refresh token: " + fresh.error()));
    const uint32_t now = nowSeconds();
    model::RefreshToken row;
    row.UserID = userID;
    row.TokenHash = std::move(fresh->Digest);
    row.ExpiresAt = expiryAfter(now, refreshExpireHours_);
    row.CreatedAt = now;
    if (auto created = refresh_->Create(ctx, row); !created)
      return std::unexpected(NewError(500, "store refresh token: " + created.error().message));
    return std::move(fresh->Token);
  }

  // Searches by digest because the plain text is never stored. It does not test validity:
  // lookupRefresh adds that for Refresh, while sign-out also accepts tokens that have expired.
  std::expected<model::RefreshToken, database::Error> findRefresh(const call::Context& ctx,
                                                                  std::string_view token) const {
    return refresh_->FindByHash(ctx, hashToken(token));
  }

  std::expected<model::RefreshToken, Error> lookupRefresh(const call::Context& ctx,
                                                          std::string_view token) const {
    auto row = findRefresh(ctx, token);
    if (!row) return std::unexpected(unauthorized("invalid refresh token"));
    if (!row->IsValid(nowSeconds())) return std::unexpected(unauthorized("refresh token expired or revoked"));
    return std::move(*row);
  }

  std::shared_ptr<repository::UserRepository> users_;
  std::shared_ptr<repository::RefreshTokenRepository> refresh_;
  const jwt::Manager& jwt_;
  int64_t accessTTLSeconds_;
  int64_t refreshExpireHours_;
  Clock now_;
  LoginGuard guard_;
};

}  // namespace

std::shared_ptr<AuthService> NewAuthService(std::shared_ptr<repository::UserRepository> users,
                                            std::shared_ptr<repository::RefreshTokenRepository> refresh,
                                            const jwt::Manager& jwt, int64_t accessTTLSeconds,
                                            int64_t refreshExpireHours, Clock now, LoginGuard guard) {
  return std::make_shared<authService>(std::move(users), std::move(refresh), jwt, accessTTLSeconds,
                                       refreshExpireHours, std::move(now), std::move(guard));
}

std::expected<NewRefresh, std::string> newRefreshToken() {
  unsigned char bytes[kRefreshTokenBytes];
  // Any result but 1 means the buffer may not hold random bytes, so no token is made from it.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    char message[256];
    ERR_error_string_n(ERR_get_error(), message, sizeof message);
    return std::unexpected(std::string(message));
  }
  std::string token = digest::hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  // The digest covers the hex text, not the raw bytes, because the hex text is what clients send
  // back to be hashed.
  std::string stored = hashToken(token);
  return NewRefresh{std::move(token), std::move(stored)};
}

// No salt goes in: the same token must give the same digest each time, or findRefresh could not
// look it up.
std::string hashToken(std::string_view token) { return digest::sha256Hex(token); }

}  // namespace service
