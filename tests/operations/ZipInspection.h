#pragma once

// Reads ZIP archives the way their recipients will: with Python's zipfile
// (names, flags, methods, modes, dates, every entry's bytes) and with
// Info-ZIP's `unzip -t`, so that the archives are checked by readers that owe
// nothing to the code that wrote them.

#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace zelt::test {

// One entry as Python's zipfile reads it.
struct ZipEntry
{
    std::string name;        // decoded as the UTF-8 flag says (else code page 437)
    unsigned flags = 0;      // general purpose flags
    unsigned method = 0;     // compression method
    unsigned system = 0;     // "version made by" system (3: Unix)
    unsigned mode = 0;       // the high half of the external attributes
    std::string dateTime;    // "YYYY-MM-DD hh:mm:ss" as stored (DOS, local time)
    bool localZip64 = false; // the local header carries the zip64 extra field
    std::string data;        // the entry's bytes
};

struct ZipReading
{
    bool pythonOk = false; // zipfile opened it and every CRC matched
    bool unzipOk = false;  // `unzip -t` found no error
    std::vector<ZipEntry> entries;
};

inline int runShell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

inline std::string hexDecoded(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Reads `zip`; the entries' bytes pass through files in `scratch`.
inline ZipReading readZip(const std::filesystem::path& zip, const std::filesystem::path& scratch)
{
    static const char* const kScript = R"PY(
import struct, sys, zipfile
path, out = sys.argv[1], sys.argv[2]
raw = open(path, 'rb').read()
with zipfile.ZipFile(path) as archive:
    bad = archive.testzip()
    lines = []
    for index, info in enumerate(archive.infolist()):
        offset = info.header_offset
        name_length, extra_length = struct.unpack('<HH', raw[offset + 26:offset + 30])
        extra = raw[offset + 30 + name_length:offset + 30 + name_length + extra_length]
        ids, at = [], 0
        while at + 4 <= len(extra):
            tag, size = struct.unpack('<HH', extra[at:at + 4])
            ids.append(tag)
            at += 4 + size
        open('%s/%d' % (out, index), 'wb').write(archive.read(info))
        lines.append('\t'.join([info.filename.encode('utf-8').hex(), str(info.flag_bits),
            str(info.compress_type), str(info.create_system), str(info.external_attr >> 16),
            '%04d-%02d-%02d %02d:%02d:%02d' % info.date_time, '1' if 1 in ids else '0']))
print('ok' if bad is None else 'bad')
print('\n'.join(lines))
)PY";
    ZipReading reading;
    std::filesystem::create_directories(scratch);
    writeFile(scratch / "read.py", kScript);
    const std::string listing = (scratch / "listing").string();
    const int python = runShell("python3 " + shellQuoted((scratch / "read.py").string()) + " " +
                                shellQuoted(zip.string()) + " " + shellQuoted(scratch.string()) +
                                " > " + shellQuoted(listing));
    reading.unzipOk = runShell("unzip -tqq " + shellQuoted(zip.string()) + " > /dev/null") == 0;
    if (python != 0) {
        return reading;
    }
    std::istringstream lines(readFile(listing));
    std::string line;
    std::getline(lines, line);
    reading.pythonOk = line == "ok";
    for (std::size_t index = 0; std::getline(lines, line); ++index) {
        if (line.empty()) {
            continue;
        }
        std::istringstream fields(line);
        std::string hexName;
        std::string date;
        std::string time;
        ZipEntry entry;
        int zip64 = 0;
        fields >> hexName >> entry.flags >> entry.method >> entry.system >> entry.mode >> date >>
            time >> zip64;
        entry.name = hexDecoded(hexName);
        entry.dateTime = date + " " + time;
        entry.localZip64 = zip64 != 0;
        entry.data = readFile(scratch / std::to_string(index));
        reading.entries.push_back(std::move(entry));
    }
    return reading;
}

} // namespace zelt::test
