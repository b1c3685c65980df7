#include "ssh/ppk.hpp"

#include "common/base64.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

namespace corvella::ssh {

namespace {

using Bytes = std::string;

// Wipes a secret buffer when it goes out of scope.
struct Wiped {
  Bytes bytes;
  ~Wiped() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

std::unexpected<std::string> malformed(std::string_view why) {
  return std::unexpected(fmt::format("malformed PuTTY key: {}", why));
}

struct PpkFile {
  int version = 0;
  std::string algorithm;
  std::string encryption;
  std::string comment;
  Bytes public_blob;
  Bytes private_blob;
  std::string mac_hex;
  std::map<std::string, std::string, std::less<>> headers;
};

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::expected<PpkFile, std::string> parse_file(std::string_view text) {
  PpkFile f;
  const auto lines = text_lines(text);
  std::size_t i = 0;
  auto header = [&](std::string_view want) -> std::optional<std::string_view> {
    if (i >= lines.size()) return std::nullopt;
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos || line.substr(0, colon) != want) return std::nullopt;
    ++i;
    return line.substr(colon + 2);
  };
  auto base64_lines = [&](std::string_view count_name) -> std::expected<Bytes, std::string> {
    auto count = header(count_name);
    if (!count) return malformed(fmt::format("missing {}", count_name));
    int n = 0;
    for (char c : *count) {
      if (c < '0' || c > '9' || n > 100000) return malformed(fmt::format("bad {}", count_name));
      n = n * 10 + (c - '0');
    }
    std::string b64;
    for (int k = 0; k < n; ++k) {
      if (i >= lines.size()) return malformed("file ends early");
      b64.append(lines[i++]);
    }
    auto bytes = base64::decode(b64);
    if (!bytes) return malformed(bytes.error());
    return std::move(*bytes);
  };

  if (i < lines.size() && lines[i].starts_with("PuTTY-User-Key-File-2: "))
    f.version = 2;
  else if (i < lines.size() && lines[i].starts_with("PuTTY-User-Key-File-3: "))
    f.version = 3;
  else if (i < lines.size() && lines[i].starts_with("PuTTY-User-Key-File-"))
    return std::unexpected(std::string("unsupported PuTTY key file version"));
  else
    return malformed("no PuTTY-User-Key-File header");
  f.algorithm = std::string(lines[i].substr(lines[i].find(": ") + 2));
  ++i;
  auto enc = header("Encryption");
  auto comment = header("Comment");
  if (!enc || !comment) return malformed("missing Encryption or Comment");
  f.encryption = std::string(*enc);
  f.comment = std::string(*comment);
  auto pub = base64_lines("Public-Lines");
  if (!pub) return std::unexpected(pub.error());
  f.public_blob = std::move(*pub);
  if (f.version == 3 && f.encryption != "none") {
    for (std::string_view name :
         {"Key-Derivation", "Argon2-Memory", "Argon2-Passes", "Argon2-Parallelism", "Argon2-Salt"}) {
      auto v = header(name);
      if (!v) return malformed(fmt::format("missing {}", name));
      f.headers.emplace(std::string(name), std::string(*v));
    }
  }
  auto priv = base64_lines("Private-Lines");
  if (!priv) return std::unexpected(priv.error());
  f.private_blob = std::move(*priv);
  auto mac = header("Private-MAC");
  if (!mac) return malformed("missing Private-MAC");
  f.mac_hex = std::string(*mac);
  return f;
}

void put_u32(Bytes& out, std::uint32_t v) {
  out.push_back(char(v >> 24));
  out.push_back(char(v >> 16));
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

void put_string(Bytes& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

// Reads SSH wire strings (and mpints, which are strings) off a blob.
struct Reader {
  std::string_view rest;
  std::optional<std::string_view> string() {
    if (rest.size() < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(rest.data());
    const std::size_t n = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
    if (n > rest.size() - 4) return std::nullopt;
    std::string_view s = rest.substr(4, n);
    rest.remove_prefix(4 + n);
    return s;
  }
};

std::optional<Bytes> from_hex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  Bytes out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(char(hi * 16 + lo));
  }
  return out;
}

Bytes sha1(std::string_view data) {
  Bytes out(SHA_DIGEST_LENGTH, '\0');
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

Bytes hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  Bytes out(EVP_MAX_MD_SIZE, '\0');
  unsigned int len = 0;
  static const unsigned char kEmpty = 0;
  HMAC(md, key.empty() ? static_cast<const void*>(&kEmpty) : static_cast<const void*>(key.data()), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), reinterpret_cast<unsigned char*>(out.data()),
       &len);
  out.resize(len);
  return out;
}

bool aes256_cbc_decrypt(std::string_view key, std::string_view iv, Bytes& data) {
  if (data.size() % 16) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int len = 0, fin = 0;
  Bytes out(data.size() + 16, '\0');
  const bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (ok) {
    OPENSSL_cleanse(data.data(), data.size());
    out.resize(static_cast<std::size_t>(len + fin));
    data.swap(out);
  }
  OPENSSL_cleanse(out.data(), out.size());
  return ok;
}

struct Secrets {
  Wiped cipher_key, iv, mac_key;
};

std::expected<Secrets, std::string> derive_v2(const PpkFile& f, std::string_view passphrase) {
  Secrets s;
  if (f.encryption == "aes256-cbc") {
    Wiped a{Bytes("\0\0\0\0", 4) + std::string(passphrase)};
    Wiped b{Bytes("\0\0\0\1", 4) + std::string(passphrase)};
    s.cipher_key.bytes = (sha1(a.bytes) + sha1(b.bytes)).substr(0, 32);
    s.iv.bytes = Bytes(16, '\0');
  }
  Wiped mac_input{"putty-private-key-file-mac-key" + std::string(passphrase)};
  s.mac_key.bytes = sha1(mac_input.bytes);
  return s;
}

// Enough for the few lanes PuTTY writes, and no more than the cores.
std::uint32_t max_argon2_threads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

std::expected<Secrets, std::string> derive_v3(const PpkFile& f, std::string_view passphrase) {
  Secrets s;
  if (f.encryption == "none") return s;  // the MAC key is empty
  const std::string& kdf = f.headers.find("Key-Derivation")->second;
  argon2_type type;
  if (kdf == "Argon2id")
    type = Argon2_id;
  else if (kdf == "Argon2i")
    type = Argon2_i;
  else if (kdf == "Argon2d")
    type = Argon2_d;
  else
    return std::unexpected(fmt::format("unsupported PuTTY key derivation {}", kdf));
  auto number = [&](const char* name) -> std::optional<std::uint32_t> {
    const std::string& v = f.headers.find(name)->second;
    if (v.empty() || v.size() > 9) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + std::uint32_t(c - '0');
    }
    return n;
  };
  const auto memory = number("Argon2-Memory"), passes = number("Argon2-Passes"),
             lanes = number("Argon2-Parallelism");
  const auto salt = from_hex(f.headers.find("Argon2-Salt")->second);
  if (!memory || !passes || !lanes || !salt || *lanes == 0 || *passes == 0)
    return malformed("bad Argon2 parameters");
  // A file asking for more than 1 GiB of memory is refused rather than obeyed.
  if (*memory > (1u << 20)) return malformed("Argon2 memory too large");
  Wiped out{Bytes(80, '\0')};
  argon2_context ctx{};
  ctx.out = reinterpret_cast<uint8_t*>(out.bytes.data());
  ctx.outlen = 80;
  ctx.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(passphrase.data()));
  ctx.pwdlen = static_cast<uint32_t>(passphrase.size());
  ctx.salt = reinterpret_cast<uint8_t*>(const_cast<char*>(salt->data()));
  ctx.saltlen = static_cast<uint32_t>(salt->size());
  ctx.t_cost = *passes;
  ctx.m_cost = *memory;
  // The lanes belong to the hash (the file decides them); the threads only
  // decide how many lanes are filled at once, and a file must not be able
  // to start hundreds of them.
  ctx.lanes = *lanes;
  ctx.threads = std::min(*lanes, max_argon2_threads());
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, type);
  if (rc != ARGON2_OK) return std::unexpected(fmt::format("argon2: {}", argon2_error_message(rc)));
  s.cipher_key.bytes = out.bytes.substr(0, 32);
  s.iv.bytes = out.bytes.substr(32, 16);
  s.mac_key.bytes = out.bytes.substr(48, 32);
  return s;
}

// The OpenSSH private-key fields of one key, from PuTTY's public and
// private blobs.
std::expected<Bytes, std::string> openssh_fields(std::string_view algorithm, std::string_view pub,
                                                 std::string_view priv) {
  Reader p{pub}, q{priv};
  auto type = p.string();
  if (!type || *type != algorithm) return malformed("public key does not match its header");
  Bytes out;
  put_string(out, algorithm);
  if (algorithm == "ssh-rsa") {
    auto e = p.string(), n = p.string();
    auto d = q.string(), pp = q.string(), qq = q.string(), iqmp = q.string();
    if (!e || !n || !d || !pp || !qq || !iqmp) return malformed("short RSA key");
    for (auto v : {*n, *e, *d, *iqmp, *pp, *qq}) put_string(out, v);
  } else if (algorithm == "ssh-dss") {
    auto dp = p.string(), dq = p.string(), dg = p.string(), dy = p.string();
    auto x = q.string();
    if (!dp || !dq || !dg || !dy || !x) return malformed("short DSA key");
    for (auto v : {*dp, *dq, *dg, *dy, *x}) put_string(out, v);
  } else if (algorithm.starts_with("ecdsa-sha2-")) {
    auto curve = p.string(), point = p.string();
    auto d = q.string();
    if (!curve || !point || !d) return malformed("short ECDSA key");
    for (auto v : {*curve, *point, *d}) put_string(out, v);
  } else if (algorithm == "ssh-ed25519") {
    auto pk = p.string();
    auto sk = q.string();
    if (!pk || !sk || pk->size() != 32 || sk->size() != 32) return malformed("bad Ed25519 key");
    put_string(out, *pk);
    Wiped both{std::string(*sk) + std::string(*pk)};
    put_string(out, both.bytes);
  } else {
    return std::unexpected(fmt::format("unsupported PuTTY key type {}", algorithm));
  }
  return out;
}

std::string openssh_pem(std::string_view public_blob, std::string_view fields, std::string_view comment) {
  Wiped section;
  std::uint32_t check = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);
  put_u32(section.bytes, check);
  put_u32(section.bytes, check);
  section.bytes.append(fields);
  put_string(section.bytes, comment);
  for (char pad = 1; section.bytes.size() % 8; ++pad) section.bytes.push_back(pad);

  Wiped blob{Bytes("openssh-key-v1\0", 15)};
  put_string(blob.bytes, "none");
  put_string(blob.bytes, "none");
  put_string(blob.bytes, "");
  put_u32(blob.bytes, 1);
  put_string(blob.bytes, public_blob);
  put_string(blob.bytes, section.bytes);

  Wiped b64{base64::encode(blob.bytes)};
  std::string pem = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < b64.bytes.size(); i += 70) pem.append(b64.bytes, i, 70).push_back('\n');
  pem.append("-----END OPENSSH PRIVATE KEY-----\n");
  return pem;
}

}  // namespace

bool is_ppk(std::string_view text) { return text.starts_with("PuTTY-User-Key-File-"); }

std::expected<std::string, std::string> ppk_to_openssh(std::string_view text,
                                                       std::optional<std::string_view> passphrase) {
  auto parsed = parse_file(text);
  if (!parsed) return std::unexpected(parsed.error());
  PpkFile& f = *parsed;
  Wiped priv{std::move(f.private_blob)};

  const bool encrypted = f.encryption != "none";
  if (encrypted && f.encryption != "aes256-cbc")
    return std::unexpected(fmt::format("unsupported PuTTY key encryption {}", f.encryption));
  if (encrypted && !passphrase) return std::unexpected(std::string("passphrase required"));
  const std::string_view pass = encrypted ? *passphrase : std::string_view();

  auto secrets = f.version == 2 ? derive_v2(f, pass) : derive_v3(f, pass);
  if (!secrets) return std::unexpected(secrets.error());
  if (encrypted && !aes256_cbc_decrypt(secrets->cipher_key.bytes, secrets->iv.bytes, priv.bytes))
    return malformed("private blob is not whole cipher blocks");

  Wiped mac_data;
  put_string(mac_data.bytes, f.algorithm);
  put_string(mac_data.bytes, f.encryption);
  put_string(mac_data.bytes, f.comment);
  put_string(mac_data.bytes, f.public_blob);
  put_string(mac_data.bytes, priv.bytes);
  const Bytes mac = hmac(f.version == 2 ? EVP_sha1() : EVP_sha256(), secrets->mac_key.bytes, mac_data.bytes);
  const auto want = from_hex(f.mac_hex);
  if (!want || want->size() != mac.size() || CRYPTO_memcmp(want->data(), mac.data(), mac.size()) != 0)
    return std::unexpected(std::string(encrypted ? "wrong passphrase" : "MAC mismatch (damaged key file)"));

  auto fields = openssh_fields(f.algorithm, f.public_blob, priv.bytes);
  if (!fields) return std::unexpected(fields.error());
  Wiped wiped_fields{std::move(*fields)};
  return openssh_pem(f.public_blob, wiped_fields.bytes, f.comment);
}

}  // namespace corvella::ssh
