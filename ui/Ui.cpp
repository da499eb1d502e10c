/*
 * Two stateless lookups keyed by a message box's button set, one giving its buttons and one a
 * fallback answer taken from them.
 */
#include "ui/Ui.h"

#include <array>

namespace zelt {

std::span<const MessageAnswer> answersOf(MessageButtons buttons) noexcept
{
    using enum MessageAnswer;
    // Static storage keeps the returned span valid after the function ends; it points into these
    // arrays and copies nothing.
    static constexpr std::array kOk{Ok};
    static constexpr std::array kOkCancel{Ok, Cancel};
    static constexpr std::array kYesNo{Yes, No};
    static constexpr std::array kYesNoCancel{Yes, No, Cancel};
    static constexpr std::array kAbortRetryIgnore{Abort, Retry, Ignore};
    static constexpr std::array kRetryCancel{Retry, Cancel};
    switch (buttons) {
    case MessageButtons::Ok:
        return kOk;
    case MessageButtons::OkCancel:
        return kOkCancel;
    case MessageButtons::YesNo:
        return kYesNo;
    case MessageButtons::YesNoCancel:
        return kYesNoCancel;
    case MessageButtons::AbortRetryIgnore:
        return kAbortRetryIgnore;
    case MessageButtons::RetryCancel:
        return kRetryCancel;
    }
    // Only a value outside the enumerators gets here, as each one returns above.
    return kOk;
}

MessageAnswer safeAnswerOf(MessageButtons buttons) noexcept
{
    switch (buttons) {
    case MessageButtons::Ok:
        return MessageAnswer::Ok;
    case MessageButtons::YesNo:
        return MessageAnswer::No;
    case MessageButtons::AbortRetryIgnore:
        return MessageAnswer::Abort;
    // YesNoCancel has both No and Cancel; Cancel wins, so neither choice is made.
    case MessageButtons::OkCancel:
    case MessageButtons::YesNoCancel:
    case MessageButtons::RetryCancel:
        return MessageAnswer::Cancel;
    }
    return MessageAnswer::Cancel;
}

} // namespace zelt
