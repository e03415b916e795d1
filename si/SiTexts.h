// The texts of the in-band transfers that users and peers see: cancellation
// and stop reasons (sent to the peer inside error stanzas, shown in message
// boxes) and the stop warning. Used exactly as written, misspellings
// included; the transfer window uses kReasonCancelledByUser for its Cancel
// button.
#pragma once

#include <string>
#include <string_view>

namespace qfx::si {

inline constexpr std::string_view kReasonCantOpenFile = "Cant open file";
inline constexpr std::string_view kReasonCantOpenOrCreate = "Error: Cant open or create file";
inline constexpr std::string_view kReasonFileIo = "File I/O error";
inline constexpr std::string_view kReasonWrongPaket = "Internal error: Wrong paket number";
// Blocks a receiver refuses: not base64, larger than the stream's
// block-size, or past the size that was offered.
inline constexpr std::string_view kReasonBadBlock = "Error: data is not valid base64";
inline constexpr std::string_view kReasonBlockTooLarge = "Error: block larger than block-size";
inline constexpr std::string_view kReasonMoreThanOffered = "Error: more data than offered";
inline constexpr std::string_view kReasonNotSpecified = "Not specified";
inline constexpr std::string_view kReasonSessionStoped = "Session stoped";
inline constexpr std::string_view kReasonCancelledByUser = "Session cancelled by user";
// Put before a reason that came from the peer.
inline constexpr std::string_view kRemotePrefix = "REMOUTE user: \n\r";

// Why a received file was thrown away: its bytes do not give the digest the
// offer carried. fileName without its folder.
inline std::string DigestMismatchReason(std::string_view fileName) {
    std::string text = "MD5 Hash mismatch: ";
    text.append(fileName);
    return text;
}

// The warning shown when a transfer stops and waits: fileName without its
// folder.
inline std::string StoppedMessage(std::string_view fileName, std::string_view reason) {
    std::string text = "Transfering of a file \"";
    text.append(fileName);
    text.append("\" is stoped\n\r\n\r");
    text.append(reason);
    return text;
}

}  // namespace qfx::si
