// The frame both answering handlers share, in two steps: the answer, built from the request and
// the type of its one record; then its console line and its send.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "dns/answer_form.hpp"
#include "dnsserver/response_writer.hpp"
#include "dnswire/message.hpp"
#include "dnswire/single_answer.hpp"

namespace dns {

inline constexpr uint32_t kAnswerTTL = 3600;

// The reply to `request` (which holds a question) with one answer record of `type`, class IN,
// TTL 3600, empty RDATA: the header derived from the request, AA set, RCODE 0; the question
// the request's first. `form` may make it a reply without the record, another RCODE or AA clear.
// The record's owner is the absolute form of the trimmed question name, which is the question name
// itself for every name the decoder gives (each ends in an unescaped dot), so the answer refers to
// the request's question for both. It must not outlive `request`.
dnswire::SingleAnswer NewAnswer(const dnswire::Message& request, uint16_t type,
                                const AnswerForm& form = {});

// Prints the console line of an answer (the time since `start`, " => ", `trimmed`) through `w`,
// which writes it before the reply leaves, and counts the answer from `source` when the
// statistics are on; then gives the send of `answer`, for the handler to await (not a coroutine
// of its own, so one frame fewer per query). `answer` must outlive the send; the handlers ignore
// what it reports.
boost::asio::awaitable<boost::system::error_code> SendWithLine(
    dnsserver::ResponseWriter& w, const dnswire::SingleAnswer& answer,
    std::chrono::steady_clock::time_point start, std::string_view trimmed, AnswerSource source);

}  // namespace dns
