// The vault format as documented in updater_hook_pre_lib.h, written out
// again for the tests: old vaults are made and new ones opened here, so a
// change of the format in the program shows as a failing test.
#ifndef TESTS_UPDATER_VAULT_TEST_FORMAT_H
#define TESTS_UPDATER_VAULT_TEST_FORMAT_H

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vault_test {

using Bytes = std::vector<unsigned char>;

inline Bytes ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string &path, const Bytes &data, mode_t mode = 0600) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()),
              static_cast<std::streamsize>(data.size()));
    out.close();
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

inline Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

inline Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
    return b;
}

/* Old form: "VPKIVLT1", nonce, secretbox under BLAKE2b(package, key label). */
inline Bytes EncodeOld(const std::string &package, const Bytes &contents) {
    static const unsigned char label[16] = {'V', 'o', 'r', 'l', 'P', 'K', 'I', '-',
                                            'v', 'a', 'u', 'l', 't', '-', 'v', '1'};
    unsigned char key[crypto_secretbox_KEYBYTES];
    crypto_generichash(key, sizeof(key), reinterpret_cast<const unsigned char *>(package.data()),
                       package.size(), label, sizeof(label));
    Bytes out = Text("VPKIVLT1");
    Bytes nonce(crypto_secretbox_NONCEBYTES);
    randombytes_buf(nonce.data(), nonce.size());
    out.insert(out.end(), nonce.begin(), nonce.end());
    Bytes box(contents.size() + crypto_secretbox_MACBYTES);
    crypto_secretbox_easy(box.data(), contents.data(), contents.size(), nonce.data(), key);
    out.insert(out.end(), box.begin(), box.end());
    return out;
}

/* New form, opened with the key file: the contents, or nothing. */
inline std::optional<Bytes> DecodeNew(const Bytes &vault, const Bytes &keyFile) {
    if (keyFile.size() != 40 || Bytes(keyFile.begin(), keyFile.begin() + 8) != Text("VPKIKEY2")) {
        return std::nullopt;
    }
    if (vault.size() < 16 + crypto_box_SEALBYTES ||
        Bytes(vault.begin(), vault.begin() + 8) != Text("VPKIVLT2")) {
        return std::nullopt;
    }
    unsigned char seed[crypto_box_SEEDBYTES];
    unsigned char pk[crypto_box_PUBLICKEYBYTES];
    unsigned char sk[crypto_box_SECRETKEYBYTES];
    crypto_kdf_derive_from_key(seed, sizeof(seed), 1, "VPKIVALT", keyFile.data() + 8);
    crypto_box_seed_keypair(pk, sk, seed);
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof(hash), pk, sizeof(pk), nullptr, 0);
    if (!std::equal(hash, hash + 8, vault.begin() + 8)) return std::nullopt;
    Bytes contents(vault.size() - 16 - crypto_box_SEALBYTES);
    if (crypto_box_seal_open(contents.data(), vault.data() + 16, vault.size() - 16, pk, sk) != 0) {
        return std::nullopt;
    }
    return contents;
}

}  // namespace vault_test

#endif
