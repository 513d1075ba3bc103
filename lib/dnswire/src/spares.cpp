#include "dnswire/spares.hpp"

#include <utility>
#include <vector>

namespace dnswire {
namespace {

// Set once this thread's spares are destroyed: a message that goes later (one held by an object
// destroyed at exit) is then freed as usual. A plain flag, valid for the thread's whole life.
thread_local bool spares_gone = false;

struct Spares {
  Spares() {
    messages.reserve(kMaxSpares);
    questions.reserve(kMaxSpares);
    records.reserve(kMaxSpares);
  }
  ~Spares() { spares_gone = true; }
  std::vector<Message> messages;
  std::vector<Question> questions;
  std::vector<Record> records;
};

Spares* ThreadSpares() {
  if (spares_gone) return nullptr;
  thread_local Spares spares;
  return &spares;
}

// Back to the default state, keeping the buffers: every field is reset by assigning a new
// object, so nothing of an earlier use survives but capacity.
void Reset(Question& question) {
  std::string name = std::move(question.name);
  std::vector<uint8_t> wire_name = std::move(question.wire_name);
  question = Question{};
  name.clear();
  wire_name.clear();
  question.name = std::move(name);
  question.wire_name = std::move(wire_name);
}

void Reset(Record& record) {
  std::string name = std::move(record.name);
  std::vector<uint8_t> rdata = std::move(record.rdata);
  record = Record{};
  name.clear();
  rdata.clear();
  record.name = std::move(name);
  // A query's record may carry up to 64 KB; a spare keeps no more than a usual one needs.
  if (rdata.capacity() <= kMaxSpareRdata) record.rdata = std::move(rdata);
}

template <class Part>
Part Take(std::vector<Part>& spares) {
  if (spares.empty()) return Part{};
  Part part = std::move(spares.back());
  spares.pop_back();
  return part;
}

template <class Part>
void Keep(std::vector<Part>& section, std::vector<Part>& spares) {
  for (Part& part : section) {
    if (spares.size() == kMaxSpares) break;
    Reset(part);
    spares.push_back(std::move(part));
  }
  section.clear();
}

}  // namespace

Message TakeMessage() {
  Spares* spares = ThreadSpares();
  return spares ? Take(spares->messages) : Message{};
}

Question TakeQuestion() {
  Spares* spares = ThreadSpares();
  return spares ? Take(spares->questions) : Question{};
}

Record TakeRecord() {
  Spares* spares = ThreadSpares();
  return spares ? Take(spares->records) : Record{};
}

void GiveBack(Message& message) {
  Spares* spares = ThreadSpares();
  if (!spares) {
    message = Message{};
    return;
  }
  Keep(message.question, spares->questions);
  Keep(message.answer, spares->records);
  Keep(message.authority, spares->records);
  Keep(message.additional, spares->records);
  message.header = Header{};
  const bool has_buffers = message.question.capacity() > 0 || message.answer.capacity() > 0 ||
                           message.authority.capacity() > 0 || message.additional.capacity() > 0;
  if (has_buffers && spares->messages.size() < kMaxSpares) {
    spares->messages.push_back(std::move(message));
    message = Message{};
  }
}

}  // namespace dnswire
