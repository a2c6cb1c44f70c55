// net_client_test.cpp - the network library's context and UUIDs, and the
// client library's version banner.
#include "client.h"
#include "net.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> good_block() {
    std::vector<uint32_t> p(NET_PARAM_WORDS, 0);
    p[0] = 1;
    p[NET_PARAM_WORDS - 1] = 1;
    return p;
}

// The handle out-pointer gets cleared when a call fails, and the error buffer gets a message.
TEST(NetContext, ParameterBlockIsChecked) {
    net_ctx *h = nullptr;
    char err[1024] = "untouched";
    uint32_t aux = 77;
    std::vector<uint32_t> p = good_block();
    ASSERT_EQ(net_global_ctx(&h, p.data(), err, sizeof err, &aux), 0);
    EXPECT_NE(h, nullptr);

    struct Bad {
        const char *label;
        size_t word;
        uint32_t value;
    };
    // The first case writes 0x2 to word 0, so its low bit is clear; the second sets the last word
    // to 0, where the valid block has 1.
    const Bad cases[] = {
        {"first bit clear", 0, 0x2},
        {"last word not 1", NET_PARAM_WORDS - 1, 0},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint32_t> q = good_block();
        q[c.word] = c.value;
        // The handle is preset to a non-null address, so the null check afterwards shows the
        // failed call cleared it.
        net_ctx *bad = reinterpret_cast<net_ctx *>(&aux);
        // The error text is emptied first, so a nonzero length afterwards proves this call wrote a
        // message.
        std::strcpy(err, "");
        EXPECT_NE(net_global_ctx(&bad, q.data(), err, sizeof err, &aux), 0);
        EXPECT_EQ(bad, nullptr);
        EXPECT_GT(std::strlen(err), 0u);
    }
    EXPECT_NE(net_global_ctx(&h, nullptr, err, sizeof err, &aux), 0);
    EXPECT_NE(net_global_ctx(nullptr, p.data(), nullptr, 0, nullptr), 0);
}

TEST(NetUuid, Version4WithTheRfcVariantAndUnique) {
    net_ctx *h = nullptr;
    char err[1024];
    uint32_t aux;
    std::vector<uint32_t> p = good_block();
    ASSERT_EQ(net_global_ctx(&h, p.data(), err, sizeof err, &aux), 0);

    std::set<std::array<uint8_t, 16>> seen;
    for (int i = 0; i < 2000; ++i) {
        std::array<uint8_t, 16> u{};
        ASSERT_EQ(net_uuid_create(h, u.data()), 0);
        // The high nibble of byte 6 must be 4, and the top two bits of byte 8 must be 10; the 2000
        // inserts must all stay distinct in the set.
        EXPECT_EQ(u[6] >> 4, 4);
        EXPECT_EQ(u[8] & 0xC0, 0x80);
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 2000u);

    uint8_t out[16];
    EXPECT_NE(net_uuid_create(nullptr, out), 0);
}

TEST(ClientBanner, ReleaseUnpackedFromThePackedNumber) {
    struct Case {
        const char *component;
        uint32_t release;
        uint32_t status;
        const char *want;
    };
    // The packed number splits as 8, 4, 8, 4 and 8 bits: 0x0A1FF2FE gives 0A, 1, FF, 2, FE, that
    // is 10.1.255.2.254. Status 0 reads Production, 1 reads Beta, and any other value reads Status
    // N.
    const Case cases[] = {
        {"vdxmon", 0x09200100, 0, "vdxmon: Release 9.2.0.1.0 - Production\n"},
        {"ldap toolkit client", 0x0A1FF2FE, 1,
         "ldap toolkit client: Release 10.1.255.2.254 - Beta\n"},
        {"vdxctl", 0x09200100, 9, "vdxctl: Release 9.2.0.1.0 - Status 9\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        char buf[512];
        int n = client_version_banner(c.component, c.release, c.status, buf, sizeof buf);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.want)));
        EXPECT_STREQ(buf, c.want);
    }
    // A short buffer holds what fits, terminated, and the length says so.
    char small[12];
    std::memset(small, '#', sizeof small);
    // With size 8 only 7 characters and a terminator fit, and byte 8 keeps its '#'.
    int n = client_version_banner("vdxmon", 0x09200100, 0, small, 8);
    EXPECT_EQ(n, 7);
    EXPECT_STREQ(small, "vdxmon:");
    EXPECT_EQ(small[8], '#');
    // A null buffer with a nonzero size yields a negative result.
    EXPECT_LT(client_version_banner("vdxmon", 0x09200100, 0, nullptr, 8), 0);
}

} // namespace
