// verifier_fixtures_test.cpp - stored verifiers made by other tools
// (tests/fixtures/*.tsv, remade by tools/make-verifier-fixtures): each one
// reads back to the same text, rebuilds exactly from its password and salt,
// and verifies. The front end's type names and its NT conversion are checked
// against some of these values in kvduu_pass_test.
#include "jrv.h"
#include "jrvgo.h"
#include "kvdu.h"
#include "kvduu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::vector<std::string>> read_rows(const char *name) {
    std::ifstream in(std::string(VDX_SOURCE_DIR) + "/tests/fixtures/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string f;
        while (std::getline(split, f, '\t'))
            fields.push_back(f);
        rows.push_back(fields);
    }
    return rows;
}

// "=" is the empty value, "-" none.
std::string unhex(const std::string &hex) {
    if (hex == "=" || hex == "-") return {};
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

const char *opt(const std::string &hex, std::string *keep) {
    if (hex == "-") return nullptr;
    *keep = unhex(hex);
    return keep->c_str();
}

TEST(OutsideToolFixtures, EveryStoredValueReadsBackRebuildsAndVerifies) {
    auto rows = read_rows("verifiers.tsv");
    ASSERT_GT(rows.size(), 150u);
    size_t from_slappasswd = 0;
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 5u);
        const std::string &source = row[0], &stored = row[4];
        std::string password = unhex(row[1]), user_keep, realm_keep;
        const char *user = opt(row[2], &user_keep);
        const char *realm = opt(row[3], &realm_keep);
        SCOPED_TRACE(source + " " + stored);
        if (source.rfind("slappasswd", 0) == 0) from_slappasswd++;

        jrv_verifier v{};
        ASSERT_EQ(jrvparse(stored.data(), stored.size(), &v), JRV_OK);
        ASSERT_NE(v.type, JRV_UNTAGGED);
        // Read back: rendered into the size jrvfmtl gives for its type.
        std::vector<char> out(jrvfmtl(v.type));
        size_t n = out.size();
        ASSERT_EQ(jrvfmt(&v, out.data(), &n), JRV_OK);
        EXPECT_EQ(std::string(out.data(), n), stored);

        // Rebuilt from the password and the stored salt.
        const char *salt = nullptr;
        int32_t salt_length = 0;
        if (v.type == JRV_CRYPT) {
            salt = v.body.crypt;
            salt_length = 2;
        } else if (v.type == JRV_SSHA || v.type == JRV_SMD5 || v.type == JRV_SMD4) {
            salt = reinterpret_cast<const char *>(v.body.digest.salt);
            salt_length = static_cast<int32_t>(v.body.digest.salt_length);
        }
        char text[64];
        int32_t length = sizeof text;
        ASSERT_EQ(kvduuetEncryptByType(nullptr, v.type, salt, salt_length, realm, user,
                                       password.c_str(), text, &length),
                  KVDU_OK);
        std::string rebuilt(text, static_cast<size_t>(length));
        if (v.type == JRV_SSHA || v.type == JRV_SMD5) {
            // Every salt byte comes back, zero bytes included.
            char back[17];
            int32_t back_length = -1;
            int scheme = v.type == JRV_SSHA ? KVDUU_SCHEME_SSHA : KVDUU_SCHEME_SMD5;
            ASSERT_EQ(
                kvduuSGetSaltFromHashValueLength(stored.c_str() + 6, scheme, back, &back_length),
                KVDU_OK);
            EXPECT_EQ(std::string(back, static_cast<size_t>(back_length)),
                      std::string(salt, static_cast<size_t>(salt_length)));
        }
        EXPECT_EQ(rebuilt, stored);

        EXPECT_EQ(kvduuvpVerifyPassword(nullptr, stored.c_str(), -1, nullptr, 0, realm, user,
                                        password.c_str()),
                  KVDU_OK);
        std::string wrong = "Wrong" + password;
        EXPECT_EQ(kvduuvpVerifyPassword(nullptr, stored.c_str(), -1, nullptr, 0, realm, user,
                                        wrong.c_str()),
                  KVDUU_MISMATCH);
    }
    EXPECT_EQ(from_slappasswd, 40u);
}

// Pins the database verifier of every version to values computed outside
// this project from the documented recipe; a change of the recipe would
// otherwise pass every test and break every stored value.
TEST(OutsideToolFixtures, DatabaseVerifierKnownAnswers) {
    auto rows = read_rows("dbverifier.tsv");
    ASSERT_EQ(rows.size(), 12u);
    const uint32_t types[] = {0, JRV_DBPWD10, JRV_DBPWD1E, JRV_DBPWD1C};
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 7u);
        uint32_t type = types[std::stoi(row[0])];
        std::string in[5];
        for (int i = 0; i < 5; i++)
            in[i] = unhex(row[1 + i]);
        std::string expect = unhex(row[6]);
        SCOPED_TRACE(row[0] + " " + row[6]);
        jrv_blob b[5];
        for (int i = 0; i < 5; i++)
            b[i] = jrv_blob{in[i].data(), in[i].size()};
        jrv_verifier v{};
        ASSERT_EQ(jrvgzrvn(&b[0], &b[1], &b[2], &b[3], &b[4], type, &v), JRV_OK);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(v.body.db), 16), expect);

        if (!in[3].empty()) continue; // the verify call uses the default count
        char text[64];
        size_t n = sizeof text;
        ASSERT_EQ(jrvfmt(&v, text, &n), JRV_OK);
        std::string stored(text, n);
        // Salts with zero bytes, and raw bytes that may hold one: both go
        // with their lengths.
        EXPECT_EQ(kvduuvpVerifyPassword(nullptr, stored.data(), static_cast<int32_t>(stored.size()),
                                        in[2].data(), static_cast<int32_t>(in[2].size()),
                                        in[4].c_str(), in[0].c_str(), in[1].c_str()),
                  KVDU_OK);
    }
}

} // namespace
