#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace korarc {

// Error classes carried by CError::code(). Code 10 is not used by the library.
enum class ErrorCode : std::uint32_t
{
    WrongState = 0,        // wrong calling order or state
    InvalidArgument = 1,   // invalid argument or limit
    EndOfStream = 2,       // end of stream reached
    NotSupported = 3,      // operation not supported
    UnexpectedEnd = 4,     // data ends too early
    Corrupt = 5,           // data corrupt or inconsistent
    OpenFailed = 6,        // file cannot be opened
    SeekFailed = 7,        // seek in a file failed
    NoMoreParts = 8,       // no further part
    FileInfo = 9,          // file-system information unavailable
    CompressorInit = 11,   // compressor cannot be initialised
    CompressFailed = 12,   // compression failed
    DecompressFailed = 13, // decompression failed
    WrongPart = 14,        // archive part out of sequence
    WrongArchive = 15,     // part of another archive
};

// The one exception type of the container library. Thrown by value, caught by
// reference. The message is the library's English text ("CChunkReader: ...");
// front ends may wrap it but never parse it. extra() is 0 except for
// ErrorCode::WrongPart, where it holds the part index that was found.
class CError : public std::exception
{
public:
    CError(ErrorCode code, std::string message, std::uint32_t extra = 0)
        : m_code(code), m_message(std::move(message)), m_extra(extra)
    {
    }

    std::uint32_t code() const noexcept { return static_cast<std::uint32_t>(m_code); }
    ErrorCode errorCode() const noexcept { return m_code; }
    const std::string& message() const noexcept { return m_message; }
    std::uint32_t extra() const noexcept { return m_extra; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    ErrorCode m_code;
    std::string m_message;
    std::uint32_t m_extra;
};

} // namespace korarc
