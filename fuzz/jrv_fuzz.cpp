// jrv_fuzz.cpp - stored verifier texts: jrvparse and every row's parse
// operation on arbitrary bytes. Whatever parses must render within the row's
// longest length and read back to the same record and the same text.
#include "fuzz_support.h"

#include "jrv.h"

#include <string_view>

namespace {

bool same_record(const jrv_verifier &a, const jrv_verifier &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Renders v, reads the text back, and checks that nothing changed.
void check_round_trip(const jrv_tag_entry &row, const jrv_verifier &v) {
    size_t longest = row.length_op(row.type);
    CanaryBuffer value(longest + 1);
    size_t length = value.capacity();
    int rc = row.format_op(&v, value.data(), &length);
    FUZZ_CHECK(value.intact());
    if (rc != 0) return;
    FUZZ_CHECK(length <= longest);

    jrv_verifier back{};
    back.type = row.type;
    FUZZ_CHECK(row.parse_op(value.data(), length, &back) == 0);
    FUZZ_CHECK(same_record(v, back));

    // The whole text through the generic layer.
    size_t text_size = jrvfmtl(row.type);
    CanaryBuffer text(text_size);
    size_t text_length = text.capacity();
    FUZZ_CHECK(jrvfmt(&v, text.data(), &text_length) == JRV_OK);
    FUZZ_CHECK(text.intact());
    FUZZ_CHECK(text_length < text_size);
    FUZZ_CHECK(text.data()[text_length] == 0);
    FUZZ_CHECK(text_length == row.tag_length + 2 + length);
    FUZZ_CHECK(std::memcmp(text.data() + row.tag_length + 2, value.data(), length) == 0);
    jrv_verifier again{};
    int prc = jrvparse(text.data(), text_length, &again);
    FUZZ_CHECK(prc == 0);
    // Rows sharing one tag (the database versions) may read back as another
    // of them; any other row must give the same record.
    if (again.type == v.type) FUZZ_CHECK(same_record(again, v));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // First byte picks a row for the direct parse; the rest is the text.
    const jrv_tag_entry &row = jrv_known_tags[data[0] % JRV_KNOWN_TAG_COUNT];
    // The text is never a null pointer, even when empty: the row operations
    // take a pointer and a length, and a null one is not a value.
    std::vector<char> bytes(data + 1, data + size);
    bytes.push_back(0);
    std::string_view text(bytes.data(), bytes.size() - 1);

    jrv_verifier v{};
    v.type = row.type;
    if (row.parse_op(text.data(), text.size(), &v) == 0) check_round_trip(row, v);

    jrv_verifier g{};
    int rc = jrvparse(text.data(), text.size(), &g);
    if (rc == 0 && g.type != JRV_UNTAGGED) {
        const jrv_tag_entry *r = jrvGetTagStruct(g.type);
        FUZZ_CHECK(r != nullptr);
        check_round_trip(*r, g);
    }
    return 0;
}
