/*
 * Creates key pairs, signs files and checks signatures in minisign's layout, using libsodium.
 * KeyGen builds the public and secret blobs, optionally XORs the secret part with an scrypt stream
 * of the password, and writes both as new files. SignFile parses the secret file, undoes that XOR,
 * checks the stored checksum, signs the file's BLAKE2b-512 hash, then signs that signature
 * together with the trusted comment. VerifyFile repeats both checks with the public key. Each of
 * the three calls sodium_init first and returns "" or a message.
 */
#include "sign.h"

#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fileio.h"

namespace mkvusfx {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kKeyIdLen = 8;
constexpr size_t kSaltLen = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;  // 32
constexpr size_t kChecksumLen = 32;
// The secret part that the password's stream covers: key id, key, checksum.
constexpr size_t kKeyNumLen = kKeyIdLen + crypto_sign_SECRETKEYBYTES + kChecksumLen;
// Secret blob: algorithm, KDF and hash tags (2 bytes each), salt, two 8-byte limits, then the
// 104-byte key part (8 + 64 + 32). That is 158 bytes, with the key part starting at 6 + 32 + 16 =
// 54.
constexpr size_t kSecretFileLen = 2 + 2 + 2 + kSaltLen + 8 + 8 + kKeyNumLen;
// 2 + 8 + 32 = 42 bytes; the signature blob below is 2 + 8 + 64 = 74.
constexpr size_t kPublicFileLen = 2 + kKeyIdLen + crypto_sign_PUBLICKEYBYTES;
constexpr size_t kSigLen = 2 + kKeyIdLen + crypto_sign_BYTES;

std::string Errno() { return std::strerror(errno); }

// Reads the file in 4096-byte chunks into a cleared `out`, and stops appending once 1 MiB or more
// is held.
bool ReadText(const std::string& path, std::string& out, std::string& why) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    why = "cannot open " + path + ": " + Errno();
    return false;
  }
  char buf[4096];
  size_t n;
  out.clear();
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out.size() < (1 << 20)) out.append(buf, n);
  std::fclose(f);
  return true;
}

// A new file: an existing one, or a link planted under its name, is never
// written through.
bool WriteNewText(const std::string& path, const std::string& text, mode_t mode, std::string& why) {
  // O_EXCL with O_CREAT fails when the name exists, even as a dangling link, so no existing file
  // is replaced.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    why = "cannot create " + path + ": " + Errno();
    return false;
  }
  // One write; a short write or a failing close both count as failure.
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (close(fd) != 0) ok = false;
  if (!ok) why = "cannot write " + path;
  return ok;
}

// Splits on '\n' and drops one trailing '\r', so "a\r\nb\n" gives {"a", "b"}. A final newline adds
// no empty line, but blank lines inside the text are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

std::string Base64(const unsigned char* data, size_t len) {
  // ENCODED_LEN leaves room for a terminating NUL; the strlen below trims the string to the
  // encoded text.
  std::string out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, len, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

bool Unbase64(const std::string& text, size_t expected, Bytes& out) {
  // One spare byte beyond `expected`; only a decode of exactly `expected` bytes is accepted, so
  // blobs of another size are rejected.
  out.assign(expected + 1, 0);
  size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != expected)
    return false;
  out.resize(len);
  return true;
}

std::string KeyIdHex(const unsigned char* id) {
  uint64_t v = 0;
  // The id is read as a little-endian number: bytes 01 00 00 00 00 00 00 00 print as
  // "0000000000000001".
  for (size_t i = kKeyIdLen; i-- > 0;) v = (v << 8) | id[i];
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016" PRIX64, v);
  return buf;
}

// Little-endian: 0x0102 is stored as 02 01 00 00 00 00 00 00, and GetLe64 reads it back.
void Le64(unsigned char* at, uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint64_t GetLe64(const unsigned char* at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}

// BLAKE2b-256 of "Ed" || key id || secret key: tells a wrong password.
void KeyChecksum(const unsigned char* keyNum, unsigned char out[kChecksumLen]) {
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, kChecksumLen);
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>("Ed"), 2);
  // Covers the 72 bytes of id and secret key only, not the checksum slot that follows.
  crypto_generichash_update(&st, keyNum, kKeyIdLen + crypto_sign_SECRETKEYBYTES);
  crypto_generichash_final(&st, out, kChecksumLen);
}

// XORs the key id, key and checksum with the stream scrypt makes of the password.
bool ApplyPassword(unsigned char* keyNum, const std::string& password, const unsigned char* salt, uint64_t ops,
                   uint64_t mem) {
  unsigned char stream[kKeyNumLen];
  if (crypto_pwhash_scryptsalsa208sha256(stream, sizeof stream, password.data(), password.size(), salt, ops,
                                         static_cast<size_t>(mem)) != 0)
    return false;
  // Because this is an XOR, the same call encrypts in KeyGen and decrypts in SignFile, given the
  // same salt and limits.
  for (size_t i = 0; i < kKeyNumLen; ++i) keyNum[i] ^= stream[i];
  sodium_memzero(stream, sizeof stream);
  return true;
}

std::string AskPassword() {
  // Returns "" when there is no terminal; callers treat an empty password as none given.
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return "";
  const char prompt[] = "Password: ";
  (void)!write(fd, prompt, sizeof prompt - 1);
  struct termios old {};
  // When the descriptor is no terminal, echo is left as it is and the settings are not restored.
  bool term = tcgetattr(fd, &old) == 0;
  if (term) {
    struct termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::string password;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n' && c != '\r') password.push_back(c);
  if (term) tcsetattr(fd, TCSAFLUSH, &old);
  (void)!write(fd, "\n", 1);
  close(fd);
  return password;
}

// The BLAKE2b-512 hash of a whole file, read in blocks.
bool HashFile(const std::string& path, unsigned char out[crypto_generichash_BYTES_MAX], std::string& why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot open " + path + ": " + Errno();
    return false;
  }
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
  // A fixed 1 MiB buffer, so memory does not grow with the file's size.
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    // An interrupted read is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "cannot read " + path + ": " + Errno();
      close(fd);
      return false;
    }
    if (n == 0) break;
    crypto_generichash_update(&st, buf.data(), static_cast<size_t>(n));
  }
  close(fd);
  crypto_generichash_final(&st, out, crypto_generichash_BYTES_MAX);
  return true;
}

std::string BaseName(const std::string& path) {
  // "dir/a.zip" gives "a.zip"; a path without a slash is returned whole.
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string KeyGen(const std::string& publicPath, const std::string& secretPath, const std::string& password) {
  if (sodium_init() < 0) return "cannot start libsodium";
  // Zero-filled, so an unencrypted key keeps zero KDF bytes, salt and limits.
  unsigned char sec[kSecretFileLen] = {};
  unsigned char* keyNum = sec + 6 + kSaltLen + 16;
  unsigned char pub[kPublicFileLen];
  std::memcpy(pub, "Ed", 2);
  // One random key id goes into both blobs, so VerifyFile can match a signature to its key.
  randombytes_buf(pub + 2, kKeyIdLen);
  std::memcpy(keyNum, pub + 2, kKeyIdLen);
  crypto_sign_keypair(pub + 2 + kKeyIdLen, keyNum + kKeyIdLen);
  // The checksum is taken over the plain key before any encryption, which lets SignFile detect a
  // wrong password after decrypting.
  KeyChecksum(keyNum, keyNum + kKeyIdLen + crypto_sign_SECRETKEYBYTES);

  std::memcpy(sec, "Ed", 2);
  std::memcpy(sec + 4, "B2", 2);
  if (!password.empty()) {
    // "Sc" names scrypt; the limits are stored so that SignFile derives the same stream.
    std::memcpy(sec + 2, "Sc", 2);
    unsigned char* salt = sec + 6;
    randombytes_buf(salt, kSaltLen);
    const uint64_t ops = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE;
    const uint64_t mem = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE;
    Le64(sec + 6 + kSaltLen, ops);
    Le64(sec + 6 + kSaltLen + 8, mem);
    // On failure nothing has been written yet.
    if (!ApplyPassword(keyNum, password, salt, ops, mem)) return "cannot derive a key from the password";
  }
  const std::string hexId = KeyIdHex(pub + 2);
  std::string why;
  const std::string secText = std::string("untrusted comment: minisign ") + (password.empty() ? "" : "encrypted ") +
                              "secret key\n" + Base64(sec, sizeof sec) + "\n";
  // The raw blob is wiped once it is encoded.
  sodium_memzero(sec, sizeof sec);
  // The secret file is created first, with mode 0600.
  if (!WriteNewText(secretPath, secText, 0600, why)) return why;
  const std::string pubText = "untrusted comment: minisign public key " + hexId + "\n" + Base64(pub, sizeof pub) + "\n";
  if (!WriteNewText(publicPath, pubText, 0644, why)) {
    // Removes the secret file just written, so a failure on the public file leaves no lone secret
    // key.
    unlink(secretPath.c_str());
    return why;
  }
  return "";
}

std::string SignFile(const std::string& file, const std::string& secretPath, std::string password) {
  if (sodium_init() < 0) return "cannot start libsodium";
  std::string text, why;
  if (!ReadText(secretPath, text, why)) return "secret key: " + why;
  std::vector<std::string> lines = Lines(text);
  Bytes sec;
  // Requires the comment prefix, an exact 158-byte blob, "Ed" as the algorithm and "B2" as the
  // hash.
  if (lines.size() < 2 || lines[0].rfind("untrusted comment:", 0) != 0 || !Unbase64(lines[1], kSecretFileLen, sec) ||
      std::memcmp(sec.data(), "Ed", 2) != 0 || std::memcmp(sec.data() + 4, "B2", 2) != 0)
    return secretPath + " is not a minisign secret key";
  unsigned char* keyNum = sec.data() + 6 + kSaltLen + 16;
  if (std::memcmp(sec.data() + 2, "Sc", 2) == 0) {
    // A password passed in is used first, and only then the terminal is asked.
    if (password.empty()) password = AskPassword();
    if (password.empty()) return secretPath + " is encrypted: give its password (MKVUSFX_PASSWORD or the terminal)";
    if (!ApplyPassword(keyNum, password, sec.data() + 6, GetLe64(sec.data() + 6 + kSaltLen),
                       GetLe64(sec.data() + 6 + kSaltLen + 8)))
      return "cannot derive a key from the password";
  } else if (sec[2] != 0 || sec[3] != 0) {
    // Any KDF tag other than "Sc" or two zero bytes is refused.
    return secretPath + " is protected in a way mkvusfx does not know";
  }
  // minisign -G -W leaves the checksum of an unencrypted key zero.
  unsigned char check[kChecksumLen];
  KeyChecksum(keyNum, check);
  unsigned char* stored = keyNum + kKeyIdLen + crypto_sign_SECRETKEYBYTES;
  // The check is skipped only for an unencrypted key whose stored checksum is all zero; an
  // encrypted key is always checked.
  const bool unchecked = sec[2] == 0 && sec[3] == 0 && sodium_is_zero(stored, kChecksumLen);
  // sodium_memcmp compares in constant time.
  if (!unchecked && sodium_memcmp(check, stored, kChecksumLen) != 0) {
    sodium_memzero(sec.data(), sec.size());
    return "wrong password for " + secretPath + ", or the key is damaged";
  }
  const unsigned char* keyId = keyNum;
  const unsigned char* sk = keyNum + kKeyIdLen;

  unsigned char hash[crypto_generichash_BYTES_MAX];
  if (!HashFile(file, hash, why)) return why;
  unsigned char sig[kSigLen];
  // "ED" marks the prehashed form: what gets signed is the 64-byte hash, not the file.
  std::memcpy(sig, "ED", 2);
  std::memcpy(sig + 2, keyId, kKeyIdLen);
  crypto_sign_detached(sig + 2 + kKeyIdLen, nullptr, hash, sizeof hash, sk);
  // The trusted comment names the file and nothing of the machine or the
  // moment, so signing the same file with the same key gives the same bytes.
  const std::string trusted = "file:" + BaseName(file);
  // The global message is the 64-byte file signature followed by the comment, tying the comment to
  // that signature.
  Bytes global(sig + 2 + kKeyIdLen, sig + kSigLen);
  global.insert(global.end(), trusted.begin(), trusted.end());
  unsigned char globalSig[crypto_sign_BYTES];
  crypto_sign_detached(globalSig, nullptr, global.data(), global.size(), sk);
  // The decrypted key is wiped after its last use.
  sodium_memzero(sec.data(), sec.size());

  // Four lines: untrusted comment, signature blob, trusted comment, global signature.
  const std::string out = "untrusted comment: signature from mkvusfx secret key\n" + Base64(sig, sizeof sig) +
                          "\ntrusted comment: " + trusted + "\n" + Base64(globalSig, sizeof globalSig) + "\n";
  const std::string sigPath = file + ".minisig";
  // The callback writes the whole text at once and turns a short write into a message.
  const bool written = WriteAtomicallyWith(sigPath, 0644, why, [&](int fd) {
    if (write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) return true;
    why = "cannot write " + sigPath + ": " + Errno();
    return false;
  });
  return written ? "" : why;
}

std::string VerifyFile(const std::string& file, const std::string& publicPath, std::string& trusted) {
  if (sodium_init() < 0) return "cannot start libsodium";
  std::string text, why;
  if (!ReadText(publicPath, text, why)) return "public key: " + why;
  std::vector<std::string> lines = Lines(text);
  Bytes pub;
  // A key file, or the bare base64 line.
  const std::string& keyLine = lines.size() >= 2 ? lines[1] : (lines.empty() ? text : lines[0]);
  if (!Unbase64(keyLine, kPublicFileLen, pub) || std::memcmp(pub.data(), "Ed", 2) != 0)
    return publicPath + " is not a minisign public key";

  const std::string sigPath = file + ".minisig";
  if (!ReadText(sigPath, text, why)) return "no signature: " + why;
  lines = Lines(text);
  Bytes sig, globalSig;
  const std::string kTrusted = "trusted comment: ";
  // Needs four lines: the second and fourth decode to exact sizes, and the third starts with the
  // trusted prefix.
  if (lines.size() < 4 || !Unbase64(lines[1], kSigLen, sig) || lines[2].rfind(kTrusted, 0) != 0 ||
      !Unbase64(lines[3], crypto_sign_BYTES, globalSig))
    return sigPath + " is not a minisign signature";
  // Key ids are compared before any hashing, so a signature made by another key names both ids
  // rather than just failing.
  if (std::memcmp(sig.data() + 2, pub.data() + 2, kKeyIdLen) != 0)
    return sigPath + " was made with key " + KeyIdHex(sig.data() + 2) + ", not with " + publicPath + " (key " +
           KeyIdHex(pub.data() + 2) + ")";
  const unsigned char* pk = pub.data() + 2 + kKeyIdLen;
  const unsigned char* s = sig.data() + 2 + kKeyIdLen;
  bool good;
  if (std::memcmp(sig.data(), "ED", 2) == 0) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    if (!HashFile(file, hash, why)) return why;
    good = crypto_sign_verify_detached(s, hash, sizeof hash, pk) == 0;
  } else if (std::memcmp(sig.data(), "Ed", 2) == 0) {
    // The older form signs the file itself, so it is read whole.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + file + ": " + Errno();
    std::string whole;
    std::vector<char> buf(1 << 20);
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0) whole.append(buf.data(), static_cast<size_t>(n));
    close(fd);
    good = crypto_sign_verify_detached(s, reinterpret_cast<const unsigned char*>(whole.data()), whole.size(), pk) == 0;
  } else {
    return sigPath + " uses a signature algorithm mkvusfx does not know";
  }
  if (!good) return "signature verification failed: " + file + " is not the file " + sigPath + " was made for";
  // The comment is verified only after the file's signature has passed.
  const std::string comment = lines[2].substr(kTrusted.size());
  Bytes global(s, s + crypto_sign_BYTES);
  global.insert(global.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(globalSig.data(), global.data(), global.size(), pk) != 0)
    return "signature verification failed: the trusted comment of " + sigPath + " was changed";
  // `trusted` is set only when both signatures verify.
  trusted = comment;
  return "";
}

}  // namespace mkvusfx
