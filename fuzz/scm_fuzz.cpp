// scm_fuzz.cpp - the service manager's readers: the binary path reader and
// the record parser on arbitrary bytes. A path read into image and arguments
// reads the same again once written back quoted; a record that parses
// formats to a text that parses to the same record.
#include "fuzz_support.h"

#include "../platform/win/scm_internal.h"

namespace {

bool same(const scm::Record &a, const scm::Record &b) {
    return a.id == b.id && a.name == b.name && a.display_name == b.display_name &&
           a.type == b.type && a.start_type == b.start_type && a.error_control == b.error_control &&
           a.binary_path == b.binary_path && a.account == b.account && a.state == b.state &&
           a.process.pid == b.process.pid && a.process.start_ticks == b.process.start_ticks &&
           a.process.boot_id == b.process.boot_id && a.exit_code == b.exit_code &&
           a.marked_for_delete == b.marked_for_delete;
}

void check_binary_path(std::string_view path) {
    scm::CommandLine cmd;
    if (!scm::split_binary_path(path, &cmd)) return;
    FUZZ_CHECK(!cmd.image.empty());
    FUZZ_CHECK(cmd.image.find('\\') == std::string::npos);
    // Quoting each piece again gives the same split, as long as no piece
    // holds a quote of its own (only an unquoted image can).
    if (cmd.image.find('"') != std::string::npos) return;
    std::string again = "\"" + cmd.image + "\"";
    for (const std::string &a : cmd.args) {
        FUZZ_CHECK(a.find('"') == std::string::npos);
        again += " \"" + a + "\"";
    }
    scm::CommandLine cmd2;
    FUZZ_CHECK(scm::split_binary_path(again, &cmd2));
    FUZZ_CHECK(cmd2.image == cmd.image && cmd2.args == cmd.args);
}

void check_record(std::string_view text) {
    scm::Record rec;
    if (!scm::parse_record(text, &rec)) return;
    std::string formatted = scm::format_record(rec);
    scm::Record back;
    FUZZ_CHECK(scm::parse_record(formatted, &back));
    FUZZ_CHECK(same(rec, back));
    FUZZ_CHECK(scm::format_record(back) == formatted);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    check_binary_path(text);
    check_record(text);
    return 0;
}
