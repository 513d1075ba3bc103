// Record data checks for the types whose layout is known; compressed names inside record data
// are stored expanded, so the record encodes as is.
#include "wire_io.hpp"

namespace dnswire::internal {

namespace {

// Reads the record data wire[pos, end) field by field into `out`.
class RdataReader {
 public:
  RdataReader(std::span<const uint8_t> wire, size_t pos, size_t end, std::vector<uint8_t>& out)
      : wire_(wire), pos_(pos), end_(end), out_(out) {}

  bool Fixed(size_t size) {
    if (end_ - pos_ < size) return false;
    const std::span<const uint8_t> bytes = wire_.subspan(pos_, size);
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    pos_ += size;
    return true;
  }

  // A 16-bit length field followed by that many bytes.
  bool Counted16() { return end_ - pos_ >= 2 && Fixed(Get16(wire_, pos_) + size_t{2}); }

  DecodeError Name() {
    NameLabels labels;
    const DecodeError error = ScanName(wire_, pos_, labels, end_, DecodeError::kBadRdata);
    if (error == DecodeError::kNone) AppendNameWire(wire_, labels, out_);
    return error;
  }

  bool Done() const { return pos_ == end_; }

 private:
  std::span<const uint8_t> wire_;
  size_t pos_;
  size_t end_;
  std::vector<uint8_t>& out_;
};

// Fixed bytes, one name, and nothing after it (NS, CNAME, PTR, MX, SRV).
DecodeError FixedThenName(RdataReader& reader, size_t fixed) {
  if (!reader.Fixed(fixed)) return DecodeError::kBadRdata;
  const DecodeError error = reader.Name();
  if (error != DecodeError::kNone) return error;
  return reader.Done() ? DecodeError::kNone : DecodeError::kBadRdata;
}

DecodeError ReadSoa(RdataReader& reader) {
  for (int i = 0; i < 2; ++i) {
    const DecodeError error = reader.Name();
    if (error != DecodeError::kNone) return error;
  }
  // SERIAL, REFRESH, RETRY, EXPIRE, MINIMUM.
  return reader.Fixed(20) && reader.Done() ? DecodeError::kNone : DecodeError::kBadRdata;
}

// RFC 8945 section 4.2: algorithm name, time signed (48 bits), fudge, MAC, original ID, error,
// other data.
DecodeError ReadTsig(RdataReader& reader) {
  const DecodeError error = reader.Name();
  if (error != DecodeError::kNone) return error;
  const bool fits = reader.Fixed(6 + 2) && reader.Counted16() && reader.Fixed(2 + 2) &&
                    reader.Counted16() && reader.Done();
  return fits ? DecodeError::kNone : DecodeError::kBadRdata;
}

// TXT character-strings or OPT options, each with its own length, filling the data exactly.
bool FillsExactly(std::span<const uint8_t> data, bool options) {
  size_t pos = 0;
  while (pos < data.size()) {
    if (!options) {
      pos += 1 + size_t{data[pos]};
    } else if (data.size() - pos >= 4) {
      pos += 4 + size_t{Get16(data, pos + 2)};
    } else {
      return false;
    }
  }
  return pos == data.size();
}

}  // namespace

DecodeError ReadRdata(std::span<const uint8_t> wire, size_t offset, uint16_t rdlength,
                      uint16_t type, std::vector<uint8_t>& rdata) {
  const auto raw = wire.subspan(offset, rdlength);
  rdata.clear();
  RdataReader reader(wire, offset, offset + rdlength, rdata);
  bool raw_fits = true;
  // Empty data is the empty record of any type (as in dynamic update prerequisites).
  if (rdlength != 0) {
    switch (type) {
      case kTypeNS:
      case kTypeCNAME:
      case kTypePTR:
        return FixedThenName(reader, 0);
      case kTypeMX:
        return FixedThenName(reader, 2);
      case kTypeSRV:
        return FixedThenName(reader, 6);
      case kTypeSOA:
        return ReadSoa(reader);
      case kTypeTSIG:
        return ReadTsig(reader);
      case kTypeA:
        raw_fits = rdlength == 4;
        break;
      case kTypeAAAA:
        raw_fits = rdlength == 16;
        break;
      case kTypeTXT:
      case kTypeOPT:
        raw_fits = FillsExactly(raw, type == kTypeOPT);
        break;
    }
  }
  if (!raw_fits) return DecodeError::kBadRdata;
  rdata.assign(raw.begin(), raw.end());
  return DecodeError::kNone;
}

}  // namespace dnswire::internal
