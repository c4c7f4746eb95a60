// The token goes to the Secret Service when one answers, else it is sealed under a
// local per-user key. The blob starts with a 4-byte tag naming its form:
//   "QVS1" <keyring item id>                       the token lives in the keyring
//   "QVK1" <12-byte nonce> <ciphertext> <16-byte tag>   AES-256-GCM, the tag bound
//                                                       to the 4-byte form tag

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <mutex>

#include "common/log.h"
#include "common/random.h"
#include "platform/fs.h"
#include "platform/token_protection.h"

namespace quorvane::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeyringForm = "QVS1";
constexpr std::string_view kLocalKeyForm = "QVK1";
// These sizes are part of the stored format; changing one makes existing blobs or key files
// unreadable. A sealed blob is 4 + 12 + 16 = 32 bytes longer than its token.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// ---- Secret Service ----

const SecretSchema* tokenSchema() {
  static const SecretSchema schema = {
      "app.quorvane.AuthToken",
      SECRET_SCHEMA_NONE,
      {{"id", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Frees err, so callers must not touch it afterwards.
Error takeGError(GError* err, std::string_view what) {
  Error e(std::string(what) + ": " + (err != nullptr && err->message != nullptr ? err->message : "unknown error"));
  if (err != nullptr) g_error_free(err);
  return e;
}

// The new item's id, or why the keyring could not take the token.
Expected<std::string> keyringStore(std::string_view token) {
  // A fresh id makes each save a new keyring item instead of replacing the previous one; the old
  // item stays until ForgetProtectedToken is called with its blob.
  Expected<std::string> id = NewUUID();
  if (!id) return Fail(id.error());
  SecretValue* value = secret_value_new(token.data(), static_cast<gssize>(token.size()), "text/plain");
  GError* err = nullptr;
  gboolean ok = secret_password_store_binary_sync(tokenSchema(), SECRET_COLLECTION_DEFAULT, "Quorvane account token",
                                                  value, nullptr, &err, "id", id->c_str(), nullptr);
  secret_value_unref(value);
  if (!ok) return Fail(takeGError(err, "Secret Service"));
  return id;
}

Expected<std::string> keyringLookup(const std::string& id) {
  GError* err = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(tokenSchema(), nullptr, &err, "id", id.c_str(), nullptr);
  if (err != nullptr) return Fail(takeGError(err, "Secret Service"));
  // A null value without an error means that no item matched, for example after the user deleted
  // it.
  if (value == nullptr) return Fail("the keyring no longer holds the token");
  gsize size = 0;
  const gchar* data = secret_value_get(value, &size);
  // The bytes belong to value, so they are copied, by length, before it is released.
  std::string token(data, size);
  secret_value_unref(value);
  return token;
}

// ---- local key ----

// Serialises creating the key, so two saves never race to write different keys.
std::mutex keyMu;

Expected<std::string> readKey(const fs::path& file) {
  Expected<std::string> key = ReadFile(file, 4096);
  if (!key) return key;
  // OpenSSL gets the key as a bare pointer and reads 32 bytes from it, so seal and unseal depend
  // on this check.
  if (key->size() != kKeySize) return Fail("local key file " + file.string() + " is damaged");
  return key;
}

Expected<std::string> loadOrCreateKey(const fs::path& keyDir) {
  std::lock_guard lock(keyMu);
  fs::path file = keyDir / kLocalKeyFile;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    // A 32-byte file yields its key. A 10-byte file fails here, its size differs from 32, and a
    // new key is made below. A 32-byte file that cannot be read returns the failure, because a new
    // key would make existing blobs impossible to open.
    Expected<std::string> key = readKey(file);
    // A key of the wrong size opens nothing, so replacing it loses nothing; any
    // other read failure is reported rather than papered over.
    if (key || fs::file_size(file, ec) == kKeySize || ec) return key;
  }
  Expected<std::vector<std::uint8_t>> fresh = SecureRandomBytes(kKeySize);
  if (!fresh) return Fail(fresh.error());
  std::string key(fresh->begin(), fresh->end());
  OPENSSL_cleanse(fresh->data(), fresh->size());
  // The key is handed out only once it is on disk; a token sealed under a key that was never
  // stored could not be opened again.
  if (Status st = WriteFileAtomic(file, key, 0600); !st) return Fail("cannot keep the local key", st.error());
  return key;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Builds the blob in one buffer. For a 40-byte token, head is 4 + 12 = 16 and the buffer 72 bytes:
// ciphertext at 16 to 55, authentication tag at 56 to 71. GCM ciphertext is as long as its
// plaintext, which fixes where the tag goes.
Expected<std::string> seal(std::string_view token, const std::string& key) {
  std::array<std::uint8_t, kNonceSize> nonce{};
  // GCM breaks down when a nonce repeats under one key. The key is kept across saves, so each seal
  // draws a new nonce.
  if (Status st = SecureRandom(nonce); !st) return Fail(st.error());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string out(kLocalKeyForm);
  out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  size_t head = out.size();
  out.resize(head + token.size() + kTagSize);
  auto* cipher = reinterpret_cast<unsigned char*>(out.data() + head);
  int n = 0, tail = 0;
  // The order is fixed: cipher, nonce length, then key and nonce. The update with a null output
  // feeds in the form tag as authenticated but unencrypted data, which must come before the token.
  // The authentication tag exists only after the final step.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(kLocalKeyForm), kLocalKeyForm.size()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), cipher, &n, bytes(token), static_cast<int>(token.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), cipher + n, &tail) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + token.size()) == 1;
  if (!ok) return Fail("cannot encrypt the token");
  return out;
}

Expected<std::string> unseal(std::string_view blob, const std::string& key) {
  // The smallest possible blob is 4 + 12 + 16 = 32 bytes, around an empty token. Anything shorter
  // would put the slices below out of range.
  if (blob.size() < kLocalKeyForm.size() + kNonceSize + kTagSize) return Fail("token file is damaged");
  std::string_view nonce = blob.substr(kLocalKeyForm.size(), kNonceSize);
  std::string_view cipher = blob.substr(kLocalKeyForm.size() + kNonceSize);
  std::string_view tag = cipher.substr(cipher.size() - kTagSize);
  cipher.remove_suffix(kTagSize);
  std::string plain(cipher.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  std::array<unsigned char, kTagSize> expected{};
  std::copy(tag.begin(), tag.end(), expected.begin());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n = 0, tail = 0;
  // Mirrors seal: the same form tag has to be authenticated, or the final step fails. The update
  // writes plaintext before the authentication tag has been checked, so plain must not be used
  // until the final step succeeds.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(kLocalKeyForm), kLocalKeyForm.size()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out, &n, bytes(cipher), static_cast<int>(cipher.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, expected.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out + n, &tail) == 1;
  if (!ok) {
    // The buffer may already hold unauthenticated plaintext at this point, so it is wiped before
    // returning.
    OPENSSL_cleanse(plain.data(), plain.size());
    return Fail("token file does not open with this user's local key");
  }
  return plain;
}

void logLocalKeyOnce(const Error& why) {
  // Logged once per process, with the first reason; later fallbacks stay silent.
  static std::once_flag once;
  std::call_once(once, [&] {
    log::Printf(
        "Auth: token protected with a local key ({}); this keeps it from other users and stray copies of the "
        "token file, not from programs running as this user",
        why);
  });
}

}  // namespace

// With kBest, a failure of the keyring is not returned but logged, and the token is sealed under
// the local key instead. Other backends go straight to the local key. The caller has to keep the
// blob, as it is the way back to the token.
Expected<std::string> ProtectToken(std::string_view token, const fs::path& keyDir, TokenBackend backend) {
  if (token.empty()) return Fail("no data to protect");
  if (backend == TokenBackend::kBest) {
    Expected<std::string> id = keyringStore(token);
    if (id) return std::string(kKeyringForm) + *id;
    logLocalKeyOnce(id.error());
  }
  Expected<std::string> key = loadOrCreateKey(keyDir);
  if (!key) return Fail(key.error());
  Expected<std::string> blob = seal(token, *key);
  // Wiped before the result is looked at, so a failed seal does not leave the key in this buffer
  // either.
  OPENSSL_cleanse(key->data(), key->size());
  return blob;
}

Expected<std::string> UnprotectToken(std::string_view blob, const fs::path& keyDir) {
  if (blob.empty()) return Fail("no data to unprotect");
  // The blob's own tag picks the path, so a token sealed locally still opens after a keyring
  // becomes available.
  if (blob.starts_with(kKeyringForm)) return keyringLookup(std::string(blob.substr(kKeyringForm.size())));
  if (!blob.starts_with(kLocalKeyForm)) return Fail("token file is not in a form this program wrote");
  // Reads the key but never creates one, since a new key could not open an existing blob. keyDir
  // must be the folder that was given to ProtectToken.
  Expected<std::string> key = readKey(keyDir / kLocalKeyFile);
  if (!key) return Fail("cannot read the local key", key.error());
  Expected<std::string> token = unseal(blob, *key);
  OPENSSL_cleanse(key->data(), key->size());
  return token;
}

// Does nothing for a locally sealed blob, which has no keyring item; the local key stays because
// other blobs may depend on it.
void ForgetProtectedToken(std::string_view blob) {
  if (!blob.starts_with(kKeyringForm)) return;
  std::string id(blob.substr(kKeyringForm.size()));
  GError* err = nullptr;
  secret_password_clear_sync(tokenSchema(), nullptr, &err, "id", id.c_str(), nullptr);
  // The error is tested rather than the return value, which is also false when no item matched; an
  // item already gone is not worth a warning.
  if (err != nullptr)
    log::Printf("Auth: could not remove an old token from the keyring: {}", takeGError(err, "Secret Service"));
}

}  // namespace quorvane::platform
