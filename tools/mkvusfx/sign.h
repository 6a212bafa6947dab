// Detached Ed25519 signatures in minisign's format, so anyone can check a
// file with stock `minisign -V -p KEY.pub -m FILE` without trusting mkvusfx.
//
// Public key file: a comment line, then base64 of "Ed" || key id (8) ||
// public key (32). Secret key file: a comment line, then base64 of "Ed" ||
// KDF ("Sc" scrypt, or two zero bytes for none) || "B2" || salt (32) ||
// opslimit (8, LE) || memlimit (8, LE) || [key id (8) || secret key (64) ||
// BLAKE2b-256 of "Ed" || key id || secret key (32)], the bracket XORed with
// scrypt(password, salt) when a KDF is named. Signature file: an untrusted
// comment line; base64 of "ED" || key id || Ed25519 signature of the file's
// BLAKE2b-512 hash; "trusted comment: TEXT"; base64 of the Ed25519 signature
// of the first signature followed by TEXT. ("Ed" there: the file itself was
// signed, the older form, still verified.)
#pragma once

#include <string>

namespace mkvusfx {

// Each returns "" on success, else the message to show.

// Makes a key pair: PUB and SECRET. With a password the secret key is
// encrypted as `minisign -G` does, else stored as `minisign -G -W` does.
std::string KeyGen(const std::string& publicPath, const std::string& secretPath, const std::string& password);

// Signs `file` into `file`.minisig. `password` opens an encrypted key; when
// it is needed and empty, it is asked for on the terminal.
std::string SignFile(const std::string& file, const std::string& secretPath, std::string password);

// Checks `file` against `file`.minisig and the public key; on success
// `trusted` receives the trusted comment.
std::string VerifyFile(const std::string& file, const std::string& publicPath, std::string& trusted);

}  // namespace mkvusfx
