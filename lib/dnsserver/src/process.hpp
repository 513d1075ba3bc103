// The path of one received message, without sockets: header decode, acceptance filter, body
// decode, the server's own FORMERR/NOTIMP replies, then the handler.
#pragma once

#include <cstdint>
#include <span>

#include "dnsserver/response_writer.hpp"

namespace dnsserver {

// Never throws: a failure inside `handler` drops only this message.
boost::asio::awaitable<void> ProcessMessage(std::span<const uint8_t> wire, ResponseWriter& w,
                                            const HandlerFunc& handler);

}  // namespace dnsserver
