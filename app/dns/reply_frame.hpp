// The frame both answering handlers share, in two steps: the answer, built from the request and
// one record; then its console line and its send.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "dnsserver/response_writer.hpp"
#include "dnswire/message.hpp"
#include "dnswire/spares.hpp"

namespace dns {

inline constexpr uint32_t kAnswerTTL = 3600;

// An answer record owned by the absolute form of `trimmed` (a question name through FtoD), of
// `type`, class IN, TTL 3600, empty RDATA; built from the thread's spares.
dnswire::Record NewRecord(std::string_view trimmed, uint16_t type);

// The reply to `request` with `record` as its only answer: derived from the request, AA set,
// RCODE 0. Built in the thread's spare buffers.
dnswire::RecycledMessage BuildAnswer(const dnswire::Message& request, dnswire::Record record);

// Prints the console line of an answer (the time since `start`, " => ", `trimmed`) through `w`,
// which writes it before the reply leaves; then gives the send of `reply`, for the handler to
// await (not a coroutine of its own, so one frame fewer per query). `reply` must outlive the
// send; the handlers ignore what it reports.
boost::asio::awaitable<boost::system::error_code> SendWithLine(
    dnsserver::ResponseWriter& w, const dnswire::Message& reply,
    std::chrono::steady_clock::time_point start, std::string_view trimmed);

}  // namespace dns
