/*
 * Reads and writes trees of components in a binary format that begins with the TPF0 signature.
 * TWriter writes each component as an optional prefix byte, its class name and its name, then its
 * properties as name and tagged-value pairs, then its children, closing each list with a zero
 * byte; TReader reads the same layout back and creates components by class name. Component
 * references found in properties are kept as fixups and set only after the whole tree has been
 * read, and Loaded runs after that, in reading order. A hidden Watch component receives the free
 * notice of every component read, so a freed one drops out of the reader's lists.
 */
#include "classlib/filer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "classlib/classdef.h"
#include "classlib/codepage.h"
#include "classlib/collection.h"
#include "vh/checked.h"
#include "classlib/scope_guards.h"

namespace classlib {

namespace {

// Nesting of components, lists and collections a stream may use; deeper
// streams are refused rather than risking the stack.
constexpr int kMaxNesting = 200;

// Marked [[noreturn]] so the readers below can end a switch or a branch with this call and no
// return.
[[noreturn]] void InvalidValue() { throw EReadError(u"Invalid property value"); }

// One level of nesting for as long as it lives, also when reading fails.
class Nesting {
 public:
  // The throw comes before the increment; a constructor that throws never reaches its destructor,
  // so the count stays balanced.
  explicit Nesting(int& depth) : depth_(depth) {
    if (depth_ >= kMaxNesting) throw EReadError(u"Stream nesting too deep");
    ++depth_;
  }
  ~Nesting() { --depth_; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;

 private:
  int& depth_;
};

// Bytes after the tag of the values of fixed size; 0 for the others.
const uint8_t kFixedSize[kMaxValueType + 1] = {0, 0, 1, 2, 4, 10, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 4, 8,  8, 0, 8, 0, 8};

}  // namespace

// ---- 80-bit extended
void DoubleToExtended(double v, uint8_t out[10]) {
  // Builds the 80-bit layout: a 64-bit mantissa with its leading 1 written out, then the sign and
  // a 15-bit exponent biased by 16383 instead of 1023. Example: 1.0 has exponent 1023 and fraction
  // 0, giving mantissa 1 << 63 and exponent 16383.
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  uint16_t sign = static_cast<uint16_t>((bits >> 63) << 15);
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t frac = bits & ((uint64_t(1) << 52) - 1);
  uint64_t mant;
  uint16_t e;
  // Zero of either sign: mantissa and exponent are all zero, and the sign bit is kept.
  if (exp == 0 && frac == 0) {
    mant = 0;
    e = 0;
  } else if (exp == 0x7FF) {
    mant = (uint64_t(1) << 63) | (frac << 11);
    e = 0x7FFF;
  } else if (exp == 0) {
    // Subnormal double: normalise, extended has the range for it.
    int shift = 0;
    // Shifts until bit 52 holds the top 1; each shift lowers the exponent by one.
    while (!(frac & (uint64_t(1) << 52))) {
      frac <<= 1;
      ++shift;
    }
    mant = frac << 11;
    e = static_cast<uint16_t>(1 - 1023 - shift + 16383);
  } else {
    mant = (uint64_t(1) << 63) | (frac << 11);
    e = static_cast<uint16_t>(exp - 1023 + 16383);
  }
  std::memcpy(out, &mant, 8);  // little-endian hosts only (x86, as the format)
  uint16_t se = static_cast<uint16_t>(sign | e);
  std::memcpy(out + 8, &se, 2);
}

// Example: mantissa 1 << 63 with exponent 16383 gives hi = 2^63 and lo = 0, and ldexp(2^63, -63) =
// 1.0.
double ExtendedToDouble(const uint8_t in[10]) {
  uint64_t mant;
  uint16_t se;
  std::memcpy(&mant, in, 8);
  std::memcpy(&se, in + 8, 2);
  bool neg = (se & 0x8000) != 0;
  int e = se & 0x7FFF;
  double r;
  if (e == 0x7FFF) {
    // The shift drops the explicit integer bit: a zero remaining fraction means infinity, anything
    // else NaN.
    r = (mant << 1) == 0 ? std::numeric_limits<double>::infinity()
                         : std::numeric_limits<double>::quiet_NaN();
  } else if (mant == 0) {
    r = 0.0;
  } else {
    // ldexp rounds to nearest; the mantissa is split to keep every bit.
    double hi = static_cast<double>(mant >> 11) * 2048.0;
    double lo = static_cast<double>(mant & 0x7FF);
    // Scales by 2^(e - 16383 - 63), the mantissa being an integer with 63 bits below its binary
    // point.
    r = std::ldexp(hi + lo, e - 16383 - 63);
  }
  return neg ? -r : r;
}

// ---- TReader
// Watches the components a read makes, so a component freed during the
// read (by another's error path or setter) is never touched again.
class TReader::Watch final : public TComponent {
 public:
  // Has no owner, so its FreeNotification always records each pair in both lists instead of
  // leaving the notice to an owner.
  explicit Watch(TReader& reader) : TComponent(nullptr), reader_(reader) {}
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    // Only removals matter: the freed component leaves loaded_, its fixups and current_.
    if (operation == TOperation::opRemove) reader_.Forget(component);
  }

 private:
  TReader& reader_;
};

TReader::TReader(TStream& stream) : TFiler(stream) { watch_ = New<Watch>(*this); }

TReader::~TReader() {
  // Drop the watch's registrations quietly: the components it watched need
  // no notice about a helper of the reader.
  auto& watched = static_cast<TComponent*>(watch_)->freeNotifies_;
  while (!watched.empty()) watch_->RemoveFreeNotification(watched.back());
  Free(watch_);
}

void TReader::Forget(TComponent* component) {
  // Fixups are dropped by the component they were read for, whose instance may be that component
  // or an object under it.
  loaded_.erase(std::remove(loaded_.begin(), loaded_.end(), component), loaded_.end());
  fixups_.erase(std::remove_if(fixups_.begin(), fixups_.end(),
                               [component](const Fixup& f) { return f.component == component; }),
                fixups_.end());
  // Later error messages then fall back to the class name of the instance.
  if (current_ == component) current_ = nullptr;
}

bool TReader::Error(const std::u16string& message) {
  bool handled = false;
  // A handler sets handled to true to read on past the error; with no handler every error is
  // raised.
  if (OnError) OnError(*this, message, handled);
  return handled;
}

void TReader::CheckAvailable(uint64_t bytes) {
  // Called before a buffer is sized from a length taken from the stream, so a false length fails
  // without a large allocation.
  int64_t left = stream_.Size() - stream_.Position();
  if (left < 0 || bytes > static_cast<uint64_t>(left)) throw EReadError(u"Stream read error");
}

uint32_t TReader::ReadU32() {
  uint8_t b[4];
  stream_.ReadBuffer(b, 4);
  // Assembled as little-endian, whatever the host's byte order.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void TReader::ReadSignature() {
  char sig[4];
  stream_.ReadBuffer(sig, 4);
  if (std::memcmp(sig, "TPF0", 4) != 0) throw EReadError(u"Invalid stream format");
}

// A byte with its top four bits set is a flag byte; any other byte is the length of the class
// name, so the position goes back for ReadStr.
void TReader::ReadPrefix(uint8_t& flags, int32_t& childPos) {
  flags = 0;
  childPos = 0;
  uint8_t b;
  int64_t pos = stream_.Position();
  stream_.ReadBuffer(&b, 1);
  if ((b & 0xF0) != 0xF0) {
    stream_.SetPosition(pos);
    return;
  }
  flags = b & 0x0F;
  // With ffChildPos set, the child's position follows as a tagged integer.
  if (flags & ffChildPos) childPos = ReadInteger();
}

TValueType TReader::ReadValue() {
  uint8_t b;
  stream_.ReadBuffer(&b, 1);
  // Also keeps the tag a valid index into kFixedSize in SkipValue.
  if (b > kMaxValueType) throw EReadError(u"Invalid stream format");
  return static_cast<TValueType>(b);
}

TValueType TReader::NextValue() {
  int64_t pos = stream_.Position();
  // A peek: the tag is read and the position rewound, so the next read sees it again.
  TValueType v = ReadValue();
  stream_.SetPosition(pos);
  return v;
}

void TReader::CheckValue(TValueType expected) {
  if (ReadValue() != expected) InvalidValue();
}

bool TReader::EndOfList() {
  // A raw peek: before a child the next byte is a prefix or a name length,
  // not a value tag.
  uint8_t b;
  int64_t pos = stream_.Position();
  stream_.ReadBuffer(&b, 1);
  stream_.SetPosition(pos);
  // A zero byte ends a list; ReadListEnd then consumes it as vaNull.
  return b == 0;
}

void TReader::ReadListBegin() { CheckValue(TValueType::vaList); }

void TReader::ReadListEnd() { CheckValue(TValueType::vaNull); }

std::string TReader::ReadStr() {
  uint8_t len;
  stream_.ReadBuffer(&len, 1);
  // The single length byte limits this to 255 characters, the same limit WriteStr enforces.
  std::string s(len, '\0');
  if (len) stream_.ReadBuffer(&s[0], len);
  return s;
}

int64_t TReader::ReadInt64() {
  TValueType t = ReadValue();
  switch (t) {
    case TValueType::vaInt8: {
      int8_t v;
      stream_.ReadBuffer(&v, 1);
      return v;
    }
    case TValueType::vaInt16: {
      uint8_t b[2];
      stream_.ReadBuffer(b, 2);
      // Sign-extended: bytes FF FF give -1.
      return static_cast<int16_t>(uint16_t(b[0] | b[1] << 8));
    }
    case TValueType::vaInt32:
      return static_cast<int32_t>(ReadU32());
    case TValueType::vaInt64: {
      uint64_t lo = ReadU32();
      uint64_t hi = ReadU32();
      // The low word comes first.
      return static_cast<int64_t>(lo | hi << 32);
    }
    default:
      InvalidValue();
  }
}

int32_t TReader::ReadInteger() {
  int64_t v = ReadInt64();
  // A vaInt64 value that does not fit 32 bits is rejected rather than cut short.
  if (v < INT32_MIN || v > INT32_MAX) InvalidValue();
  return static_cast<int32_t>(v);
}

double TReader::ReadFloat() {
  // Every numeric tag is accepted: floating ones are read in their own width, vaCurrency is scaled
  // back by 10000 (a stored 12345 gives 1.2345), and integer tags go through ReadInt64, which
  // rejects any other tag.
  switch (NextValue()) {
    case TValueType::vaExtended: {
      ReadValue();
      uint8_t b[10];
      stream_.ReadBuffer(b, 10);
      return ExtendedToDouble(b);
    }
    case TValueType::vaDouble:
    case TValueType::vaDate: {
      ReadValue();
      double d;
      // The eight bytes are copied into the double as they stand, in the host's byte order, the
      // same way TWriter writes them.
      stream_.ReadBuffer(&d, 8);
      return d;
    }
    case TValueType::vaSingle: {
      ReadValue();
      float f;
      stream_.ReadBuffer(&f, 4);
      return f;
    }
    case TValueType::vaCurrency:
      return static_cast<double>(ReadCurrency()) / 10000.0;
    default:
      return static_cast<double>(ReadInt64());
  }
}

float TReader::ReadSingle() {
  if (NextValue() == TValueType::vaSingle) {
    ReadValue();
    float f;
    stream_.ReadBuffer(&f, 4);
    return f;
  }
  double d = ReadFloat();
  // A value beyond float's largest finite value becomes infinity of the same sign instead of an
  // out-of-range conversion; NaN fails both tests and converts as NaN.
  if (d > 3.4028234663852886e38) return HUGE_VALF;
  if (d < -3.4028234663852886e38) return -HUGE_VALF;
  return static_cast<float>(d);
}

int64_t TReader::ReadCurrency() {
  if (NextValue() == TValueType::vaCurrency) {
    ReadValue();
    int64_t v;
    stream_.ReadBuffer(&v, 8);
    return v;
  }
  // Any other numeric value is scaled by 10000 and rounded: 1.5 gives 15000.
  double d = std::nearbyint(ReadFloat() * 10000.0);
  // The bounds keep the conversion inside int64 and also reject NaN.
  if (!(d > -9.2e18 && d < 9.2e18)) InvalidValue();
  return static_cast<int64_t>(d);
}

double TReader::ReadDate() { return ReadFloat(); }

std::u16string TReader::ReadWideString() {
  TValueType t = ReadValue();
  switch (t) {
    case TValueType::vaString: {
      // A short string holds Ansi bytes.
      return AnsiToWide(ReadStr());
    }
    case TValueType::vaLString:
    case TValueType::vaUTF8String: {
      uint32_t n = ReadU32();
      CheckAvailable(n);
      std::string s(n, '\0');
      if (n) stream_.ReadBuffer(&s[0], n);
      // vaLString holds Ansi bytes and vaUTF8String UTF-8; both become UTF-16.
      return t == TValueType::vaUTF8String ? Utf8ToWide(s) : AnsiToWide(s);
    }
    case TValueType::vaWString: {
      uint32_t n = ReadU32();
      uint64_t bytes;
      // The count is in UTF-16 units of two bytes each; the product is checked for overflow before
      // it is compared with what is left in the stream.
      if (!vh::CheckedMul<uint64_t>(n, 2, &bytes)) InvalidValue();
      CheckAvailable(bytes);
      std::u16string s(n, u'\0');
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t b[2];
        stream_.ReadBuffer(b, 2);
        // Each unit is stored little-endian.
        s[i] = static_cast<char16_t>(b[0] | b[1] << 8);
      }
      return s;
    }
    default:
      InvalidValue();
  }
}

std::string TReader::ReadString() {
  // Ansi tags return their bytes directly; wide and UTF-8 values go to UTF-16 first and then to
  // Ansi.
  switch (NextValue()) {
    case TValueType::vaString:
      ReadValue();
      return ReadStr();
    case TValueType::vaLString: {
      ReadValue();
      uint32_t n = ReadU32();
      CheckAvailable(n);
      std::string s(n, '\0');
      if (n) stream_.ReadBuffer(&s[0], n);
      return s;
    }
    default:
      return WideToAnsi(ReadWideString());
  }
}

std::string TReader::ReadIdent() {
  // The four special tags stand for the identifiers WriteIdent writes as bare tags, so any
  // spelling of "true" comes back as "True".
  switch (ReadValue()) {
    case TValueType::vaIdent:
      return ReadStr();
    case TValueType::vaFalse:
      return "False";
    case TValueType::vaTrue:
      return "True";
    case TValueType::vaNil:
      return "nil";
    case TValueType::vaNull:
      return "Null";
    default:
      InvalidValue();
  }
}

bool TReader::ReadBoolean() {
  TValueType t = ReadValue();
  if (t == TValueType::vaTrue) return true;
  if (t == TValueType::vaFalse) return false;
  InvalidValue();
}

std::vector<uint8_t> TReader::ReadBinary() {
  CheckValue(TValueType::vaBinary);
  uint32_t n = ReadU32();
  CheckAvailable(n);
  std::vector<uint8_t> data(n);
  if (n) stream_.ReadBuffer(data.data(), n);
  return data;
}

void TReader::SkipValue() {
  auto skipBytes = [this](uint64_t n) {
    CheckAvailable(n);
    stream_.Seek(static_cast<int64_t>(n), TSeekOrigin::soCurrent);
  };
  TValueType t = ReadValue();
  // A value of fixed size is skipped with a seek, after its length is checked against the rest of
  // the stream.
  if (uint8_t n = kFixedSize[static_cast<uint8_t>(t)]) {
    skipBytes(n);
    return;
  }
  switch (t) {
    case TValueType::vaList: {
      // Lists nest, and each level counts against kMaxNesting, so a deeply nested stream is
      // refused before the recursion grows.
      Nesting nest(depth_);
      while (!EndOfList()) SkipValue();
      ReadListEnd();
      return;
    }
    case TValueType::vaString:
    case TValueType::vaIdent:
      ReadStr();
      return;
    case TValueType::vaLString:
    case TValueType::vaBinary:
    case TValueType::vaUTF8String:
      skipBytes(ReadU32());
      return;
    case TValueType::vaWString:
      skipBytes(uint64_t(ReadU32()) * 2);
      return;
    case TValueType::vaSet:
      // A set is a series of names closed by an empty name.
      while (!ReadStr().empty()) {
      }
      return;
    case TValueType::vaCollection: {
      Nesting nest(depth_);
      // The layout ReadCollection reads: for each item an optional integer, then name and value
      // pairs up to a list end.
      while (!EndOfList()) {
        TValueType n = NextValue();
        if (n == TValueType::vaInt8 || n == TValueType::vaInt16 || n == TValueType::vaInt32)
          ReadInteger();
        ReadListBegin();
        while (!EndOfList()) {
          ReadStr();
          SkipValue();
        }
        ReadListEnd();
      }
      ReadListEnd();
      return;
    }
    default:  // Null, False, True, nil: the tag is all
      return;
  }
}

void TReader::DefineProperty(const std::string& name, const TReaderProc& read, const TWriterProc&,
                             bool) {
  // DefineProperties calls this for each custom property; only the one named in propName_ runs, at
  // most once, and propDone_ tells ReadPropertyPath that the value was consumed.
  if (!propDone_ && read && SameText(name, propName_)) {
    read(*this);
    propDone_ = true;
  }
}

void TReader::DefineBinaryProperty(const std::string& name, const TStreamProc& read,
                                   const TStreamProc&, bool) {
  if (!propDone_ && read && SameText(name, propName_)) {
    // The binary value is read whole into a memory stream, which is rewound so the callback reads
    // from its start.
    std::vector<uint8_t> data = ReadBinary();
    TMemoryStream m;
    if (!data.empty()) m.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    m.SetPosition(0);
    read(m);
    propDone_ = true;
  }
}

uint32_t TReader::ReadSet(const TTypeInfo* setType) {
  CheckValue(TValueType::vaSet);
  uint32_t bits = 0;
  for (;;) {
    std::string name = ReadStr();
    if (name.empty()) break;
    // A set type without an element type rejects every name; each name sets the bit of its
    // ordinal, so ordinals 0 and 3 give 9.
    int v = setType->CompType ? setType->CompType->GetEnumValue(name) : -1;
    // Only ordinals 0 to 31 fit the 32-bit result.
    if (v < 0 || v > 31) InvalidValue();
    bits |= uint32_t(1) << v;
  }
  return bits;
}

void TReader::ReadPropValue(TPersistent* instance, const TPropInfo* prop) {
  const TTypeInfo* type = prop->PropType;
  switch (prop->Kind()) {
    case TTypeKind::Integer:
    case TTypeKind::Int64: {
      int64_t v;
      // An identifier stands for an integer constant that the type maps through IdentToInt.
      if (NextValue() == TValueType::vaIdent) {
        std::string ident = ReadIdent();
        if (!type->IdentToInt || !type->IdentToInt(ident, v)) InvalidValue();
      } else {
        v = ReadInt64();
      }
      // Checked against the type's bounds before the setter sees the value.
      if (v < type->MinValue || v > type->MaxValue) InvalidValue();
      if (!prop->SetOrd) InvalidValue();
      prop->SetOrd(instance, v);
      return;
    }
    case TTypeKind::Enumeration: {
      int v = type->GetEnumValue(ReadIdent());
      if (v < 0 || !prop->SetOrd) InvalidValue();
      prop->SetOrd(instance, v);
      return;
    }
    case TTypeKind::Set: {
      uint32_t bits = ReadSet(type);
      if (!prop->SetOrd) InvalidValue();
      prop->SetOrd(instance, bits);
      return;
    }
    case TTypeKind::Float: {
      double v = ReadFloat();
      if (!prop->SetFloat) InvalidValue();
      prop->SetFloat(instance, v);
      return;
    }
    case TTypeKind::String: {
      std::string v = ReadString();
      if (!prop->SetStr) InvalidValue();
      prop->SetStr(instance, v);
      return;
    }
    case TTypeKind::WString: {
      std::u16string v = ReadWideString();
      if (!prop->SetWStr) InvalidValue();
      prop->SetWStr(instance, v);
      return;
    }
    case TTypeKind::Class: {
      TValueType t = NextValue();
      if (t == TValueType::vaNil) {
        ReadValue();
        if (!prop->SetObj) InvalidValue();
        prop->SetObj(instance, nullptr);
      } else if (t == TValueType::vaCollection) {
        ReadValue();
        // A collection is read into the object the property already holds; that object is not
        // replaced.
        auto* coll = dynamic_cast<TCollection*>(prop->GetObj(instance));
        if (!coll) InvalidValue();
        ReadCollection(coll);
      } else if (t == TValueType::vaIdent) {
        std::string name = ReadIdent();
        TClass declared = type->ClassType();
        if (!prop->SetObj || !declared || !declared->InheritsFrom(TComponent::StaticClass()))
          InvalidValue();
        // The named component may not have been read yet, so the reference waits as a fixup. It is
        // tied to current_, so it goes away if that component is freed, and it is set in
        // ResolveFixups.
        fixups_.push_back(Fixup{current_, instance, prop, name});
      } else {
        InvalidValue();
      }
      return;
    }
    case TTypeKind::Method: {
      if (NextValue() == TValueType::vaNil) {
        ReadValue();
        if (!prop->SetMethod) InvalidValue();
        prop->SetMethod(instance, TMethod{});
        return;
      }
      std::string name = ReadIdent();
      if (!prop->SetMethod) InvalidValue();
      // A handler is looked up by name among the methods the lookup root's class publishes, and
      // bound to that root.
      TComponent* root = lookupRoot_ ? lookupRoot_ : root_;
      const TMethodEntry* m = root ? root->ClassType()->FindMethod(name) : nullptr;
      if (!m)
        throw EReadError(
            Format(u"Method %s not found in %s", {name, root ? root->ClassName() : "nil"}));
      // The handler's EventTag must equal the one of the event type.
      if (m->EventTag != type->EventTag)
        throw EReadError(Format(u"Method %s does not match the event's parameters", {name}));
      prop->SetMethod(instance, TMethod{root, m->Code});
      return;
    }
    default:
      InvalidValue();
  }
}

// Walks a dotted name such as "Font.Size", as TWriter writes for nested objects: each part before
// a dot must be a class property whose getter returns a TPersistent.
void TReader::ReadPropertyPath(TPersistent* instance, const std::string& path) {
  TPersistent* target = instance;
  std::string_view rest = path;
  for (;;) {
    size_t dot = rest.find('.');
    std::string part(rest.substr(0, dot));
    const TPropInfo* prop = target->ClassType()->FindProperty(part);
    if (dot == std::string_view::npos) {
      if (prop) {
        ReadPropValue(target, prop);
        return;
      }
      // Not published: the object's custom properties may know it.
      propName_ = part;
      propDone_ = false;
      target->DefineProperties(*this);
      // No custom property took the value, so it is skipped to keep the stream in step and then
      // reported.
      if (!propDone_) {
        SkipValue();
        throw EReadError(Format(u"Property %s does not exist", {path}));
      }
      return;
    }
    TObject* sub =
        (prop && prop->Kind() == TTypeKind::Class && prop->GetObj) ? prop->GetObj(target) : nullptr;
    auto* next = dynamic_cast<TPersistent*>(sub);
    if (!next) {
      SkipValue();
      throw EReadError(Format(u"Property %s does not exist", {path}));
    }
    target = next;
    rest = rest.substr(dot + 1);
  }
}

void TReader::ReadProperty(TPersistent* instance) {
  std::string name = ReadStr();
  // Kept so that a failed read can redo the skip from the value's tag.
  int64_t valueStart = stream_.Position();
  try {
    ReadPropertyPath(instance, name);
  } catch (const Exception& e) {
    // The value is self-describing: skip it whole from its start, so a
    // half-read value cannot derail the rest. A stream too short for that
    // raises here and ends the read.
    stream_.SetPosition(valueStart);
    SkipValue();
    // Names the component being read, or its class when it has no name, or the instance's class
    // when no component is current.
    std::string who = current_
                          ? (current_->Name().empty() ? current_->ClassName() : current_->Name())
                          : instance->ClassName();
    std::u16string message = Format(u"Error reading %s.%s: %s", {who, name, e.Message()});
    // Unless OnError handles it, reading stops with the wrapped message; a handled error leaves
    // the stream at the next property.
    if (!Error(message)) throw EReadError(message);
  }
}

void TReader::ReadCollection(TCollection* collection) {
  Nesting nest(depth_);
  // Held for the whole read, and released also when reading fails.
  classlib::TUpdateGuard update(collection);
  // References waiting in items about to go must not outlive them.
  fixups_.erase(std::remove_if(fixups_.begin(), fixups_.end(),
                               [collection](const Fixup& f) {
                                 auto* item = dynamic_cast<TCollectionItem*>(f.instance);
                                 return item && item->Collection() == collection;
                               }),
                fixups_.end());
  // The existing items are removed, and the items in the stream replace them.
  collection->Clear();
  while (!EndOfList()) {
    TValueType n = NextValue();
    // An optional integer before an item is read and not used.
    if (n == TValueType::vaInt8 || n == TValueType::vaInt16 || n == TValueType::vaInt32)
      ReadInteger();
    TCollectionItem* item = collection->Add();
    ReadListBegin();
    while (!EndOfList()) ReadProperty(item);
    ReadListEnd();
  }
  ReadListEnd();
}

void TReader::ReadData(TComponent* instance) {
  // current_ names the component whose properties are being read, for messages and fixups; it is
  // restored before the children are read, since each child's ReadData sets its own.
  TComponent* oldCurrent = current_;
  current_ = instance;
  while (!EndOfList()) ReadProperty(instance);
  ReadListEnd();
  current_ = oldCurrent;
  TComponent* oldParent = parent_;
  TComponent* oldOwner = owner_;
  // Children take the parent and owner the instance gives; when no owner is given, the root owns
  // them.
  parent_ = instance->GetChildParent();
  owner_ = instance->GetChildOwner();
  if (!owner_) owner_ = root_;
  // Restored also when a child fails, so the outer level carries on with its own parent and owner.
  classlib::TScopeExit cleanup([&] {
    parent_ = oldParent;
    owner_ = oldOwner;
  });
  while (!EndOfList()) ReadComponent(nullptr);
  ReadListEnd();
}

TComponent* TReader::ReadComponent(TComponent* component) {
  Nesting nest(depth_);
  uint8_t flags;
  int32_t childPos;
  ReadPrefix(flags, childPos);
  std::string className = ReadStr();
  std::string name = ReadStr();
  TComponent* result = component;
  // Without a given component, one of the stream's class is created, owned by owner_ or else by
  // the root.
  if (!result) {
    TClass cls = FindClass(className);
    if (!cls->InheritsFrom(TComponent::StaticClass()))
      throw EReadError(Format(u"%s is not a component class", {className}));
    result = static_cast<TComponent*>(cls->Create(owner_ ? owner_ : root_));
  }
  // Until Dismiss, a failure drops a component this call created from the reader's lists and frees
  // it; a component passed in is left alone.
  classlib::TScopeExit failed([&] {
    if (!component) {
      Forget(result);
      Free(result);
    }
  });
  // csReading is cleared once the state is read; csLoading stays until Loaded runs for the
  // component.
  result->state_ += TComponentState{csLoading, csReading};
  // Registered before any step that could free the component, so a free at any later point reaches
  // Forget.
  watch_->FreeNotification(result);
  loaded_.push_back(result);
  if (OnSetName) OnSetName(*this, result, name);
  // SetName throws for an invalid or duplicate name, which frees a created component through the
  // guard.
  result->SetName(name);
  if (parent_) result->SetParentComponent(parent_);
  result->ReadState(*this);
  result->state_.Exclude(csReading);
  // The child order from the prefix is applied only when there is a parent.
  if ((flags & ffChildPos) && parent_) parent_->SetChildOrder(result, childPos);
  failed.Dismiss();
  return result;
}

// Fixups are taken from the front one at a time rather than walked with an iterator, since a
// setter may free a component and so remove fixups through the watch while the loop runs.
void TReader::ResolveFixups() {
  std::u16string firstError;
  while (!fixups_.empty()) {
    Fixup f = fixups_.front();
    fixups_.erase(fixups_.begin());
    TComponent* target = nullptr;
    size_t dot = f.name.find('.');
    if (dot == std::string::npos) {
      // A plain name may be the root itself, by its current name or by the name in the stream, a
      // component the root owns, or one a registered global finder knows.
      if (SameText(f.name, root_->Name()) || SameText(f.name, rootStreamName_))
        target = root_;
      else
        target = root_->FindComponent(f.name);
      if (!target) target = FindGlobalComponent(f.name);
    } else {
      // In "Form2.Button1", the part before the first dot names the owner and the rest is looked
      // up among its components.
      std::string head = f.name.substr(0, dot);
      bool self = SameText(head, root_->Name()) || SameText(head, rootStreamName_);
      TComponent* form = self ? root_ : FindGlobalComponent(head);
      if (form) target = form->FindComponent(f.name.substr(dot + 1));
    }
    TClass declared = f.prop->PropType->ClassType();
    std::u16string problem;
    // A target that is found must also be of the class the property declares.
    if (!target)
      problem = Format(u"Unresolved reference to %s", {f.name});
    else if (declared && !target->InheritsFrom(declared))
      problem = Format(u"%s is not a %s", {f.name, declared->ClassName()});
    if (problem.empty()) {
      try {
        f.prop->SetObj(f.instance, target);
      } catch (const Exception& e) {
        problem = e.Message();
      }
    }
    if (!problem.empty()) {
      std::u16string msg = Format(u"Error reading %s: %s", {f.prop->Name, problem});
      // Every fixup is tried; the first error no handler took is raised after all of them, so the
      // good references are still set.
      if (!Error(msg) && firstError.empty()) firstError = msg;
    }
  }
  if (!firstError.empty()) throw EReadError(firstError);
}

TComponent* TReader::ReadRootComponent(TComponent* root) {
  // The order is: signature, prefix, class name, then the root's name and state, the fixups, and
  // last Loaded on each component read.
  ReadSignature();
  uint8_t flags;
  int32_t childPos;
  ReadPrefix(flags, childPos);
  std::string className = ReadStr();
  bool created = false;
  if (!root) {
    TClass cls = FindClass(className);
    if (!cls->InheritsFrom(TComponent::StaticClass()))
      throw EReadError(Format(u"%s is not a component class", {className}));
    root = static_cast<TComponent*>(cls->Create(nullptr));
    created = true;
  }
  root_ = root;
  lookupRoot_ = root;
  owner_ = root;
  // Cleared so the lists hold only the components of this read.
  loaded_.clear();
  fixups_.clear();
  // On a failure before Dismiss, every component read loses its loading flags and a root created
  // here is freed.
  classlib::TScopeExit failed([&] {
    for (TComponent* c : loaded_) c->state_ -= TComponentState{csLoading, csReading};
    loaded_.clear();
    fixups_.clear();
    if (created) Free(root);
  });
  watch_->FreeNotification(root);
  root->state_ += TComponentState{csLoading, csReading};
  loaded_.push_back(root);
  std::string name = ReadStr();
  rootStreamName_ = name;
  // A root in design state keeps its name, as a designer names it.
  if (!root->IsDesigning()) {
    if (OnSetName) OnSetName(*this, root, name);
    if (TComponent* owner = root->Owner(); owner && !name.empty()) {
      // Another instance of the same stored form: take the next free name.
      std::string base = name;
      // Example: a root named "Form1" whose owner already has another "Form1" becomes "Form1_1",
      // or "Form1_2" if that is taken too; the root's own current name does not count as taken.
      for (int i = 1; owner->FindComponent(name) && owner->FindComponent(name) != root; ++i)
        name = base + "_" + std::to_string(i);
    }
    root->SetName(name);
  }
  current_ = root;
  root->ReadState(*this);
  root->state_.Exclude(csReading);
  // References resolve only after the whole tree has been read, so a reference may name a
  // component that comes later in the stream.
  ResolveFixups();
  // From here a failure no longer frees the root: Loaded runs on a finished tree.
  failed.Dismiss();
  // Loaded in reading order, root first; a component freed by another's
  // Loaded drops out of the list through the watch.
  std::vector<TComponent*> order = loaded_;
  for (TComponent* c : order) {
    if (std::find(loaded_.begin(), loaded_.end(), c) == loaded_.end()) continue;
    c->state_.Exclude(csReading);
    c->Loaded();
  }
  loaded_.clear();
  return root;
}

// ---- TWriter
TWriter::TWriter(TStream& stream) : TFiler(stream) {}

void TWriter::WriteU32(uint32_t v) {
  // Written little-endian, whatever the host's byte order.
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  stream_.WriteBuffer(b, 4);
}

void TWriter::WriteSignature() { stream_.WriteBuffer("TPF0", 4); }

void TWriter::WritePrefix(uint8_t flags, int32_t childPos) {
  // No flags means no prefix byte, so a reader sees the class name's length next.
  if (!flags) return;
  // The top four bits mark the byte as a prefix for ReadPrefix.
  uint8_t b = static_cast<uint8_t>(0xF0 | (flags & 0x0F));
  stream_.WriteBuffer(&b, 1);
  if (flags & ffChildPos) WriteInteger(childPos);
}

void TWriter::WriteValue(TValueType v) {
  uint8_t b = static_cast<uint8_t>(v);
  stream_.WriteBuffer(&b, 1);
}

void TWriter::WriteStr(const std::string& s) {
  // One length byte holds at most 255; the message shows at most the first 64 characters.
  if (s.size() > 255) throw EWriteError(Format(u"Name too long: %s", {s.substr(0, 64)}));
  uint8_t len = static_cast<uint8_t>(s.size());
  stream_.WriteBuffer(&len, 1);
  if (len) stream_.WriteBuffer(s.data(), len);
}

void TWriter::WriteInteger(int64_t v) {
  // Uses the smallest tag that holds the value: 100 takes vaInt8 and one byte, 200 takes vaInt16,
  // 70000 takes vaInt32.
  if (v >= -128 && v <= 127) {
    WriteValue(TValueType::vaInt8);
    int8_t b = static_cast<int8_t>(v);
    stream_.WriteBuffer(&b, 1);
  } else if (v >= -32768 && v <= 32767) {
    WriteValue(TValueType::vaInt16);
    uint16_t u = static_cast<uint16_t>(v);
    uint8_t b[2] = {uint8_t(u), uint8_t(u >> 8)};
    stream_.WriteBuffer(b, 2);
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    WriteValue(TValueType::vaInt32);
    WriteU32(static_cast<uint32_t>(v));
  } else {
    WriteValue(TValueType::vaInt64);
    uint64_t u = static_cast<uint64_t>(v);
    WriteU32(static_cast<uint32_t>(u));
    WriteU32(static_cast<uint32_t>(u >> 32));
  }
}

void TWriter::WriteFloat(double v) {
  // Every double is written as 80-bit extended, whose range holds all doubles, subnormals
  // included.
  WriteValue(TValueType::vaExtended);
  uint8_t b[10];
  DoubleToExtended(v, b);
  stream_.WriteBuffer(b, 10);
}

void TWriter::WriteSingle(float v) {
  WriteValue(TValueType::vaSingle);
  stream_.WriteBuffer(&v, 4);
}

void TWriter::WriteDouble(double v) {
  WriteValue(TValueType::vaDouble);
  stream_.WriteBuffer(&v, 8);
}

void TWriter::WriteCurrency(int64_t scaled) {
  WriteValue(TValueType::vaCurrency);
  stream_.WriteBuffer(&scaled, 8);
}

void TWriter::WriteDate(double v) {
  WriteValue(TValueType::vaDate);
  stream_.WriteBuffer(&v, 8);
}

void TWriter::WriteString(const std::string& s) {
  // Up to 255 bytes fit a short string; longer ones take a 32-bit length.
  if (s.size() <= 255) {
    WriteValue(TValueType::vaString);
    WriteStr(s);
    return;
  }
  if (s.size() > UINT32_MAX) throw EWriteError(u"String too long");
  WriteValue(TValueType::vaLString);
  WriteU32(static_cast<uint32_t>(s.size()));
  stream_.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

void TWriter::WriteWideString(const std::u16string& s) {
  // The limit keeps the byte size, twice the count, inside 32 bits, which is what the reader
  // checks.
  if (s.size() > UINT32_MAX / 2) throw EWriteError(u"String too long");
  WriteValue(TValueType::vaWString);
  WriteU32(static_cast<uint32_t>(s.size()));
  std::string bytes;
  bytes.reserve(s.size() * 2);
  for (char16_t c : s) {
    // Low byte first.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  stream_.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TWriter::WriteUTF8String(const std::string& s) {
  if (s.size() > UINT32_MAX) throw EWriteError(u"String too long");
  WriteValue(TValueType::vaUTF8String);
  WriteU32(static_cast<uint32_t>(s.size()));
  stream_.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

void TWriter::WriteIdent(const std::string& ident) {
  // Any spelling of these four names is written as a bare tag, which ReadIdent reads back in its
  // fixed spelling.
  if (SameText(ident, "False")) {
    WriteValue(TValueType::vaFalse);
  } else if (SameText(ident, "True")) {
    WriteValue(TValueType::vaTrue);
  } else if (SameText(ident, "nil")) {
    WriteValue(TValueType::vaNil);
  } else if (SameText(ident, "Null")) {
    WriteValue(TValueType::vaNull);
  } else {
    WriteValue(TValueType::vaIdent);
    WriteStr(ident);
  }
}

void TWriter::WriteBinary(const void* data, uint32_t size) {
  WriteValue(TValueType::vaBinary);
  WriteU32(size);
  if (size) stream_.WriteBuffer(data, size);
}

// propPath_ carries the prefix of nested objects, such as "Font.", so the name reads back through
// ReadPropertyPath.
void TWriter::WritePropName(const std::string& name) { WriteStr(propPath_ + name); }

void TWriter::DefineProperty(const std::string& name, const TReaderProc&, const TWriterProc& write,
                             bool hasData) {
  // A custom property is written only when its owner reports data for it.
  if (hasData && write) {
    WritePropName(name);
    write(*this);
  }
}

void TWriter::DefineBinaryProperty(const std::string& name, const TStreamProc&,
                                   const TStreamProc& write, bool hasData) {
  if (!hasData || !write) return;
  TMemoryStream m;
  // Written to memory first so the size is known before the length goes out.
  write(m);
  if (m.Size() > UINT32_MAX) throw EWriteError(u"Binary property too large");
  WritePropName(name);
  WriteBinary(m.Memory(), static_cast<uint32_t>(m.Size()));
}

bool TWriter::IsDefaultValue(TPersistent* instance, const TPropInfo* prop) {
  switch (prop->Kind()) {
    case TTypeKind::Integer:
    case TTypeKind::Int64:
    case TTypeKind::Enumeration:
    case TTypeKind::Set:
      // An ordinal with no declared default is always written.
      return prop->HasDefault && prop->GetOrd(instance) == prop->Default;
    case TTypeKind::Float:
      return prop->GetFloat(instance) == prop->FloatDefault;
    case TTypeKind::String:
      // A string counts as default when it is empty.
      return prop->GetStr(instance).empty();
    case TTypeKind::WString:
      return prop->GetWStr(instance).empty();
    case TTypeKind::Method: {
      TMethod m = prop->GetMethod(instance);
      TComponent* root = lookupRoot_ ? lookupRoot_ : root_;
      // A handler the root does not publish cannot be named: not written.
      return !m.Code || !root || root->MethodName(m.Code).empty();
    }
    default:
      // Class properties never count as default here; WriteProperty decides what to write for
      // them.
      return false;
  }
}

void TWriter::WriteProperty(TPersistent* instance, const TPropInfo* prop) {
  switch (prop->Kind()) {
    case TTypeKind::Integer:
    case TTypeKind::Int64: {
      WritePropName(prop->Name);
      int64_t v = prop->GetOrd(instance);
      std::string ident;
      // An integer with a named constant is written as that identifier, which ReadPropValue maps
      // back through IdentToInt.
      if (prop->PropType->IntToIdent && prop->PropType->IntToIdent(v, ident))
        WriteIdent(ident);
      else
        WriteInteger(v);
      return;
    }
    case TTypeKind::Enumeration: {
      WritePropName(prop->Name);
      int64_t v = prop->GetOrd(instance);
      std::string name = prop->PropType->GetEnumName(v);
      // An ordinal value with no name cannot be written.
      if (name.empty()) throw EWriteError(Format(u"Invalid value for %s", {prop->Name}));
      WriteIdent(name);
      return;
    }
    case TTypeKind::Set: {
      WritePropName(prop->Name);
      WriteValue(TValueType::vaSet);
      uint32_t bits = static_cast<uint32_t>(prop->GetOrd(instance));
      // The name of each set bit's element, then an empty name to close the set.
      for (int i = 0; i < 32; ++i)
        if (bits & (uint32_t(1) << i)) {
          std::string name =
              prop->PropType->CompType ? prop->PropType->CompType->GetEnumName(i) : "";
          if (name.empty()) throw EWriteError(Format(u"Invalid value for %s", {prop->Name}));
          WriteStr(name);
        }
      WriteStr("");
      return;
    }
    case TTypeKind::Float: {
      WritePropName(prop->Name);
      double v = prop->GetFloat(instance);
      switch (prop->PropType->FloatType) {
        case TFloatType::Single:
          WriteSingle(static_cast<float>(v));
          break;
        case TFloatType::Currency: {
          // Currency is stored as a 64-bit integer scaled by 10000, so 1.2345 becomes 12345; the
          // bounds match ReadCurrency.
          double scaled = std::nearbyint(v * 10000.0);
          if (!(scaled > -9.2e18 && scaled < 9.2e18))
            throw EWriteError(Format(u"Invalid value for %s", {prop->Name}));
          WriteCurrency(static_cast<int64_t>(scaled));
          break;
        }
        case TFloatType::Date:
          WriteDate(v);
          break;
        default:
          WriteFloat(v);
          break;
      }
      return;
    }
    case TTypeKind::String:
      WritePropName(prop->Name);
      WriteString(prop->GetStr(instance));
      return;
    case TTypeKind::WString:
      WritePropName(prop->Name);
      WriteWideString(prop->GetWStr(instance));
      return;
    case TTypeKind::Method: {
      WritePropName(prop->Name);
      TComponent* root = lookupRoot_ ? lookupRoot_ : root_;
      // When reached through WriteProperties, IsDefaultValue has already skipped handlers without
      // a name or a root.
      WriteIdent(root->MethodName(prop->GetMethod(instance).Code));
      return;
    }
    case TTypeKind::Class: {
      TObject* obj = prop->GetObj(instance);
      // A nil object writes nothing.
      if (!obj) return;
      auto* comp = dynamic_cast<TComponent*>(obj);
      if (comp && !comp->ComponentStyle().Contains(csSubComponent)) {
        // A reference, by name: "Name" within the root, "Form.Name" beyond.
        if (comp->Name().empty()) return;
        std::string ref = comp->Name();
        TComponent* root = lookupRoot_ ? lookupRoot_ : root_;
        // Example: with root Form1, a Button1 owned by Form2 is written as "Form2.Button1", while
        // one owned by the root is written as "Button1".
        if (comp != root && comp->Owner() != root && comp->Owner() &&
            !comp->Owner()->Name().empty())
          ref = comp->Owner()->Name() + "." + ref;
        WritePropName(prop->Name);
        WriteIdent(ref);
        return;
      }
      if (auto* coll = dynamic_cast<TCollection*>(obj)) {
        WritePropName(prop->Name);
        WriteCollection(coll);
        return;
      }
      // Any other persistent, sub-components included, is written inline: its properties go out
      // with the path prefix, which is restored afterwards.
      if (auto* sub = dynamic_cast<TPersistent*>(obj)) {
        std::string old = propPath_;
        propPath_ = old + prop->Name + ".";
        classlib::TScopeExit cleanup([&] { propPath_ = old; });
        WriteProperties(sub);
      }
      return;
    }
    default:
      return;
  }
}

void TWriter::WriteProperties(TPersistent* instance) {
  for (const TPropInfo* prop : instance->ClassType()->Properties()) {
    if (!prop->IsStored(instance)) continue;
    // Values that cannot be read back are not written; owned sub-objects
    // and sub-components are written through their own properties.
    if (!prop->Writable() && prop->Kind() != TTypeKind::Class) continue;
    if (prop->Kind() == TTypeKind::Class && !prop->Writable()) {
      auto* comp = dynamic_cast<TComponent*>(prop->GetObj(instance));
      if (!comp || !comp->ComponentStyle().Contains(csSubComponent)) continue;
    }
    // Default values are left out, so on reading the component keeps the value it set itself.
    if (IsDefaultValue(instance, prop)) continue;
    WriteProperty(instance, prop);
  }
  // Custom properties come after the published ones.
  instance->DefineProperties(*this);
}

void TWriter::WriteCollection(TCollection* collection) {
  WriteValue(TValueType::vaCollection);
  std::string old = propPath_;
  // Item properties are named from the item, without the path of the object that holds the
  // collection.
  propPath_.clear();
  {
    classlib::TScopeExit cleanup([&] { propPath_ = old; });
    for (int i = 0; i < collection->Count(); ++i) {
      WriteListBegin();
      WriteProperties(collection->Items(i));
      WriteListEnd();
    }
  }
  WriteListEnd();
}

void TWriter::WriteData(TComponent* instance) {
  // Flags of 0 write no prefix byte.
  WritePrefix(0, 0);
  WriteStr(instance->ClassName());
  WriteStr(instance->Name());
  WriteProperties(instance);
  WriteListEnd();
  // The children are the ones GetChildren hands out for root_, each written as a whole component.
  instance->GetChildren([this](TComponent* child) { WriteComponent(child); }, root_);
  WriteListEnd();
}

void TWriter::WriteComponent(TComponent* component) {
  // A component already being written keeps csWriting when this call ends.
  bool was = component->state_.Contains(csWriting);
  component->state_.Include(csWriting);
  std::string oldPath = propPath_;
  // A component's properties start without any outer path.
  propPath_.clear();
  classlib::TScopeExit cleanup([&] {
    propPath_ = oldPath;
    if (!was) component->state_.Exclude(csWriting);
  });
  component->WriteState(*this);
}

void TWriter::WriteDescendent(TComponent* root, TComponent* ancestor) {
  (void)ancestor;  // no form inheritance: everything is written
  // root_ and lookupRoot_ name the component that handler names and references are resolved
  // against.
  root_ = root;
  lookupRoot_ = root;
  WriteSignature();
  WriteComponent(root);
}

void TWriter::WriteRootComponent(TComponent* root) { WriteDescendent(root, nullptr); }

}  // namespace classlib
