// Test-kit functions for the wire formats: brumo records and messages, q
// objects and messages, over bytes held in memory.
#include <arrow/api.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "net/handles/pool_runner.h"
#include "python/arrow_exchange.h"
#include "testkit/testkit.h"
#include "testkit/value_desc.h"
#include "value/func.h"
#include "wire/brumo_message.h"
#include "wire/q_compress.h"
#include "wire/q_decoder.h"
#include "wire/q_encoder.h"
#include "wire/q_message.h"
#include "wire/q_vector_decoder.h"
#include "wire/serde9.h"

namespace corehost_testkit {

using brumo::Kind;
using brumo::OmbraObj;
namespace wire = brumo::wire;

// A memory stream: writes append, reads take from the front.
class MemoryStream : public wire::WireWriter, public wire::WireReader {
 public:
  explicit MemoryStream(std::vector<uint8_t> bytes = {}) : bytes_(std::move(bytes)) {}
  // Appending cannot move the read position, so bytes written after a read are still ahead of the
  // reader.
  brumo::Status write_all(std::span<const uint8_t> b) override {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return {};
  }
  brumo::Status read_exact(std::span<uint8_t> out) override {
    // at_ stays at or below the size, so the subtraction cannot wrap. With 10 bytes held and 8
    // read, a request for 4 finds 2 left and fails.
    if (bytes_.size() - at_ < out.size()) {
      // A short read uses up what was left, so a later read that asks for at least one byte fails
      // too and does not deliver the tail.
      at_ = bytes_.size();
      return brumo::BrumoErr::Err("failed to fill whole buffer");
    }
    // An empty read may come with null pointers, which memcpy does not accept even for size zero.
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + at_, out.size());
    at_ += out.size();
    return {};
  }
  // The whole buffer from its start, including bytes already read.
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

// The value descs of value_desc.h, plus ("fn", body, lang) for a function
// known by its text and ("proj", body) for a projection of one.
std::optional<OmbraObj> wire_value_from(PyObject* desc) {
  // One-item tags such as ("null",) have no payload to look at and go straight to value_from_desc.
  if (PyTuple_Check(desc) && PyTuple_GET_SIZE(desc) >= 2) {
    const char* kind = PyUnicode_AsUTF8(PyTuple_GET_ITEM(desc, 0));
    if (!kind) return std::nullopt;
    // This takes "fn" away from value_from_desc: at this level ("fn", "x") means a function whose
    // source text is x, not the built-in called x.
    if (std::strcmp(kind, "fn") == 0 || std::strcmp(kind, "proj") == 0) {
      const char* body = PyUnicode_AsUTF8(PyTuple_GET_ITEM(desc, 1));
      if (!body) return std::nullopt;
      // Without a third item the language number is 0, which selects Brumo; other numbers select
      // Tarvik.
      long lang = PyTuple_GET_SIZE(desc) > 2 ? PyLong_AsLong(PyTuple_GET_ITEM(desc, 2)) : 0;
      brumo::Func fn = brumo::Func::from_source(body, lang == 0 ? brumo::Lang::Brumo : brumo::Lang::Tarvik);
      // Only "fn" and "proj" get this far, so the first letter tells them apart. A projection is
      // the same function with one bound argument, the integer 1.
      if (kind[0] == 'p') fn.part_args = std::vector<OmbraObj>{OmbraObj::i64(1)};
      return OmbraObj::fn(std::move(fn));
    }
    // Tagged lists are walked here, and not left to value_from_desc, so that functions given by
    // source are recognised at any depth of tagged lists and dicts.
    if (std::strcmp(kind, "list") == 0 && PyList_Check(PyTuple_GET_ITEM(desc, 1))) {
      PyObject* items = PyTuple_GET_ITEM(desc, 1);
      brumo::MixedList out;
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
        auto item = wire_value_from(PyList_GET_ITEM(items, i));
        if (!item) return std::nullopt;
        out.push_back(std::move(*item));
      }
      return OmbraObj::list(std::move(out));
    }
    if (std::strcmp(kind, "dict") == 0 && PyList_Check(PyTuple_GET_ITEM(desc, 1))) {
      PyObject* pairs = PyTuple_GET_ITEM(desc, 1);
      brumo::Dict out;
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs); ++i) {
        PyObject* pair = PyList_GET_ITEM(pairs, i);
        const char* key = PyTuple_Check(pair) ? PyUnicode_AsUTF8(PyTuple_GET_ITEM(pair, 0)) : nullptr;
        if (!key) return std::nullopt;
        auto value = wire_value_from(PyTuple_GET_ITEM(pair, 1));
        if (!value) return std::nullopt;
        out.insert(key, std::move(*value));
      }
      return OmbraObj::dict(std::move(out));
    }
  }
  // Plain Python lists and dicts also end here, so a ("fn", "x") inside one of them is looked up
  // as a built-in. To nest a source function, use the tagged list or dict form.
  return value_from_desc(desc);
}

// Series as ("series", name, arrow stream object); frames as ("df",
// arrow stream object); dicts as ("dict", [(key, desc)]); functions as
// ("fn", body, lang, raw); the rest as value_to_desc gives them.
PyObject* wire_desc(const OmbraObj& v) {
  // The columns and frames leave as Arrow stream objects, so a test can compare types and chunks
  // that value_to_desc would reduce to cells or a bare tag. Lists and dicts recurse through this
  // function to keep that form for nested columns.
  switch (v.kind()) {
    case Kind::Series: {
      const auto& s = v.get<Kind::Series>();
      // "N" passes on the new reference from the export. Should the export return null,
      // Py_BuildValue returns null as well and the exception reaches the caller.
      return Py_BuildValue("(ssN)", "series", s.name().c_str(), corehost_py::export_column_stream(s.data()));
    }
    case Kind::DataFrame:
      return Py_BuildValue("(sN)", "df", corehost_py::export_table_stream(v.get<Kind::DataFrame>().table()));
    case Kind::MixedList: {
      PyObject* items = PyList_New(0);
      for (const auto& item : v.get<Kind::MixedList>()) {
        PyObject* d = wire_desc(item);
        if (!d) {
          Py_DECREF(items);
          return nullptr;
        }
        PyList_Append(items, d);
        Py_DECREF(d);
      }
      return Py_BuildValue("(sN)", "list", items);
    }
    case Kind::Dict: {
      PyObject* pairs = PyList_New(0);
      for (const auto& [key, value] : v.get<Kind::Dict>()) {
        // The reference goes into the pair through "N" below, so d is released by hand in neither
        // branch.
        PyObject* d = wire_desc(value);
        if (!d) {
          Py_DECREF(pairs);
          return nullptr;
        }
        // Keys go out by length, so embedded NUL characters are kept.
        PyObject* pair = Py_BuildValue("(s#N)", key.data(), static_cast<Py_ssize_t>(key.size()), d);
        PyList_Append(pairs, pair);
        Py_DECREF(pair);
      }
      return Py_BuildValue("(sN)", "dict", pairs);
    }
    case Kind::Fn: {
      const auto& fn = *v.get<Kind::Fn>();
      // The language goes out as its enum number, and is_raw is added as a fourth item that
      // wire_value_from does not read back.
      return Py_BuildValue("(ssiO)", "fn", fn.fn_body.c_str(), static_cast<int>(fn.lang), fn.is_raw ? Py_True : Py_False);
    }
    default: return value_to_desc(v);
  }
}

PyObject* bytes_of(const std::vector<uint8_t>& b) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size()));
}

// The span only points into the Python buffer, so it must not be used after PyBuffer_Release on
// the view.
std::span<const uint8_t> span_of(const Py_buffer& view) {
  return {static_cast<const uint8_t*>(view.buf), static_cast<size_t>(view.len)};
}

namespace {

// brumo_encode(desc, compress=False) -> bytes | error
PyObject* brumo_encode(PyObject*, PyObject* args) {
  PyObject* desc = nullptr;
  int compress = 0;
  if (!PyArg_ParseTuple(args, "O|p", &desc, &compress)) return nullptr;
  auto value = wire_value_from(desc);
  if (!value) return nullptr;
  // Serializing gives a list of segments; they are joined only for the return value, so the test
  // sees one contiguous record.
  auto segments = wire::serde9::serialize(*value, compress != 0);
  if (!segments.ok()) return err_to_py(segments.error());
  return bytes_of(wire::serde9::join_segments(*segments));
}

// brumo_decode(bytes, pos=0) -> (desc, pos) | error
PyObject* brumo_decode(PyObject*, PyObject* args) {
  Py_buffer view;
  unsigned long long pos = 0;
  if (!PyArg_ParseTuple(args, "y*|K", &view, &pos)) return nullptr;
  // deserialize takes the position by reference and moves it. The copy gives it a real uint64_t,
  // which on some platforms is a different type from the unsigned long long that "K" fills in.
  uint64_t p = pos;
  auto value = wire::serde9::deserialize(span_of(view), p);
  // Released before the result is looked at, so the success and error routes both let the buffer
  // go.
  PyBuffer_Release(&view);
  if (!value.ok()) return err_to_py(value.error());
  // The position after decoding is returned too, so a test can decode records lying one after
  // another by passing it back as pos.
  return Py_BuildValue("(NK)", wire_desc(*value), static_cast<unsigned long long>(p));
}

// brumo_error_response(text_bytes) -> bytes
PyObject* brumo_error_response(PyObject*, PyObject* args) {
  Py_buffer view;
  if (!PyArg_ParseTuple(args, "y*", &view)) return nullptr;
  auto span = span_of(view);
  // The text is viewed in place, so the buffer is released only after the call. Taking bytes and
  // not str lets a test pass text that is not valid UTF-8.
  auto out = wire::serde9::error_response({reinterpret_cast<const char*>(span.data()), span.size()});
  PyBuffer_Release(&view);
  return bytes_of(out);
}

// brumo_message(desc, type, compress=False) -> bytes | error
PyObject* brumo_message(PyObject*, PyObject* args) {
  PyObject* desc = nullptr;
  int type = 0;
  int compress = 0;
  if (!PyArg_ParseTuple(args, "Oi|p", &desc, &type, &compress)) return nullptr;
  auto value = wire_value_from(desc);
  if (!value) return nullptr;
  auto segments = wire::serde9::serialize(*value, compress != 0);
  if (!segments.ok()) return err_to_py(segments.error());
  MemoryStream stream;
  // The type number is cast without a range check, so values outside the enum's names reach the
  // writer as given. What the writer puts into the stream is what the function returns.
  auto written = wire::write_brumo_header(stream, *segments, static_cast<wire::MessageType>(type));
  if (!written.ok()) return err_to_py(written.error());
  return bytes_of(stream.bytes());
}

// brumo_read_message(bytes) -> (type, desc) | error: the header, then the
// payload it announces, read from the rest of the bytes.
PyObject* brumo_read_message(PyObject*, PyObject* args) {
  Py_buffer view;
  if (!PyArg_ParseTuple(args, "y*", &view)) return nullptr;
  auto span = span_of(view);
  // The bytes are copied into the stream, which is why the Python buffer can be released at once
  // and the early returns below need no clean-up.
  MemoryStream stream(std::vector<uint8_t>(span.begin(), span.end()));
  PyBuffer_Release(&view);
  std::array<uint8_t, 16> head;
  // Fewer than 16 bytes end here with the stream's "failed to fill whole buffer", returned as an
  // error tuple.
  auto got = stream.read_exact(head);
  if (!got.ok()) return err_to_py(got.error());
  auto header = wire::parse_brumo_header(head);
  if (!header.ok()) return err_to_py(header.error());
  // The stream now stands just behind the header, so this reads the payload from there with the
  // length the header announced.
  auto value = wire::read_brumo_message(stream, header->length);
  if (!value.ok()) return err_to_py(value.error());
  return Py_BuildValue("(iN)", static_cast<int>(header->type), wire_desc(*value));
}

// bandwidth_tier(text | None) -> (tier, factor)
PyObject* bandwidth_tier(PyObject*, PyObject* args) {
  PyObject* text = nullptr;
  if (!PyArg_ParseTuple(args, "O", &text)) return nullptr;
  const char* value = nullptr;
  // None becomes a null pointer, which stays distinct from b"", a pointer to an empty text.
  if (text != Py_None) {
    if (!PyBytes_Check(text)) {
      PyErr_SetString(PyExc_TypeError, "bytes or None");
      return nullptr;
    }
    // Points into the bytes object, which the argument tuple keeps alive for the whole call.
    value = PyBytes_AS_STRING(text);
  }
  const auto tier = wire::serde9::bandwidth_tier(value);
  const char* name = tier.compression == wire::serde9::IpcCompression::Zstd       ? "zstd"
                     : tier.compression == wire::serde9::IpcCompression::Lz4Frame ? "lz4"
                                                                                  : "none";
  return Py_BuildValue("(sK)", name, static_cast<unsigned long long>(tier.factor));
}


// q_encode(desc) -> bytes | error
PyObject* q_encode(PyObject*, PyObject* args) {
  PyObject* desc = nullptr;
  if (!PyArg_ParseTuple(args, "O", &desc)) return nullptr;
  auto value = wire_value_from(desc);
  if (!value) return nullptr;
  auto bytes = wire::encode_q_object(*value);
  if (!bytes.ok()) return err_to_py(bytes.error());
  return bytes_of(*bytes);
}

// Columns decoded on one thread each: enough to show that the order of
// the result does not depend on the order of the work.
const wire::ParallelRunner kThreadRunner = [](size_t n, const std::function<void(size_t)>& task) {
  std::vector<std::thread> threads;
  // Thread i takes task n - 1 - i, so for n = 3 the tasks are started in the order 2, 1, 0. i and
  // n are captured by value because the loop changes i while threads are already running.
  for (size_t i = 0; i < n; ++i) threads.emplace_back([&task, i, n] { task(n - 1 - i); });
  // The threads hold a reference to `task`, so they must all have finished before the runner
  // returns. q_decode keeps the interpreter lock during this wait, so a task that needed the lock
  // would hang here.
  for (auto& t : threads) t.join();
};

// q_decode(bytes, pos=0, strict=False, threads=False) -> (desc, pos) | error
PyObject* q_decode(PyObject*, PyObject* args) {
  Py_buffer view;
  unsigned long long pos = 0;
  int strict = 0;
  int threads = 0;
  if (!PyArg_ParseTuple(args, "y*|Kpp", &view, &pos, &strict, &threads)) return nullptr;
  uint64_t p = pos;
  // A null runner means no parallel runner is handed to the decoder. The same bytes decoded with
  // threads on and off should give equal results.
  auto value = wire::decode_q_object(span_of(view), p, strict != 0, threads ? &kThreadRunner : nullptr);
  PyBuffer_Release(&view);
  if (!value.ok()) return err_to_py(value.error());
  return Py_BuildValue("(NK)", wire_desc(*value), static_cast<unsigned long long>(p));
}

// q_vector(bytes_from_attribute, type, as_column) -> desc | error
PyObject* q_vector(PyObject*, PyObject* args) {
  Py_buffer view;
  int type = 0;
  int as_column = 0;
  if (!PyArg_ParseTuple(args, "y*ip", &view, &type, &as_column)) return nullptr;
  // The type is cut to one byte, so a negative number arrives as its two's complement: -1 becomes
  // 255.
  auto value = wire::decode_q_vector(span_of(view), static_cast<uint8_t>(type), as_column != 0);
  PyBuffer_Release(&view);
  if (!value.ok()) return err_to_py(value.error());
  return wire_desc(*value);
}

// q_extent(body, pos, type) -> end | error
PyObject* q_extent(PyObject*, PyObject* args) {
  Py_buffer view;
  unsigned long long pos = 0;
  int type = 0;
  if (!PyArg_ParseTuple(args, "y*Ki", &view, &pos, &type)) return nullptr;
  // pos goes in by value here; the end of the vector comes back as the result, not through the
  // argument as in q_decode.
  auto end = wire::q_vector_extent(span_of(view), pos, static_cast<uint8_t>(type));
  PyBuffer_Release(&view);
  if (!end.ok()) return err_to_py(end.error());
  return PyLong_FromUnsignedLongLong(*end);
}

// q_compress(message, threshold) -> bytes
PyObject* q_compress(PyObject*, PyObject* args) {
  Py_buffer view;
  unsigned long long threshold = 0;
  if (!PyArg_ParseTuple(args, "y*K", &view, &threshold)) return nullptr;
  auto span = span_of(view);
  // q_compress takes over a vector of its own, so the bytes are copied out of the Python buffer,
  // which can then be released before compressing.
  std::vector<uint8_t> message(span.begin(), span.end());
  PyBuffer_Release(&view);
  return bytes_of(wire::q_compress(std::move(message), threshold));
}

// q_inflate(compressed_message) -> uncompressed body | error
PyObject* q_inflate(PyObject*, PyObject* args) {
  Py_buffer view;
  if (!PyArg_ParseTuple(args, "y*", &view)) return nullptr;
  auto span = span_of(view);
  std::vector<uint8_t> target;
  // Starts out as the error for short input and is replaced only when the 12 bytes that hold the
  // header and the length are there.
  brumo::Status done = brumo::BrumoErr::DeserializationErr("message too short");
  if (span.size() >= 12) {
    // Bytes 8 to 11 hold the full length, lowest byte first: 10 27 00 00 in hex gives 0x2710 =
    // 10000. Each byte is widened to uint32_t before shifting, since a byte promoted to int could
    // overflow when shifted by 24.
    const uint32_t total = static_cast<uint32_t>(span[8]) | static_cast<uint32_t>(span[9]) << 8 |
                           static_cast<uint32_t>(span[10]) << 16 | static_cast<uint32_t>(span[11]) << 24;
    // The stored length counts the 8-byte header, which is not part of the body: 10000 gives a
    // target of 9992 bytes. A length below 8 gives an empty target, where the subtraction would
    // wrap to a huge size.
    target.resize(total >= 8 ? total - 8 : 0);
    // The target must have its final size beforehand, as it is passed as the output area. The
    // input begins at the length field, and the 4 matches the width of that field.
    done = wire::q_decompress(span.subspan(8), target, 4);
  }
  // The span passed to q_decompress looks into this buffer, so the release has to wait until the
  // call is over.
  PyBuffer_Release(&view);
  if (!done.ok()) return err_to_py(done.error());
  return bytes_of(target);
}

// q_message(desc, type, local) -> bytes | error
PyObject* q_message(PyObject*, PyObject* args) {
  PyObject* desc = nullptr;
  int type = 0;
  int local = 0;
  if (!PyArg_ParseTuple(args, "Oip", &desc, &type, &local)) return nullptr;
  auto value = wire_value_from(desc);
  if (!value) return nullptr;
  // No runner is passed here, unlike in q_codec_times, which encodes on the engine's pool.
  auto bytes = wire::encode_q_message(*value, static_cast<wire::MessageType>(type), local != 0);
  if (!bytes.ok()) return err_to_py(bytes.error());
  return bytes_of(*bytes);
}

// q_read_message(bytes) -> (type, desc) | error: the header, then the body
// it announces, read from the rest of the bytes.
PyObject* q_read_message(PyObject*, PyObject* args) {
  Py_buffer view;
  if (!PyArg_ParseTuple(args, "y*", &view)) return nullptr;
  auto span = span_of(view);
  MemoryStream stream(std::vector<uint8_t>(span.begin(), span.end()));
  PyBuffer_Release(&view);
  std::array<uint8_t, 8> head;
  auto got = stream.read_exact(head);
  if (!got.ok()) return err_to_py(got.error());
  auto header = wire::parse_q_header(head);
  if (!header.ok()) return err_to_py(header.error());
  // total_length includes the 8 header bytes already read, so a message of 50 bytes leaves 42 for
  // the body. The compression found in the header goes along so that the body can be inflated if
  // needed.
  auto value = wire::read_q_message(stream, header->total_length - 8, header->compression);
  if (!value.ok()) return err_to_py(value.error());
  return Py_BuildValue("(iN)", static_cast<int>(header->type), wire_desc(*value));
}

// Seconds of the fastest and slowest of `repeats` runs of fn, after one
// run to warm up.
template <typename Fn>
std::pair<double, double> best_and_worst(int repeats, Fn fn) {
  // This first run is not timed, so fn runs repeats + 1 times in all.
  fn();
  // Starting values that the first timed run replaces. With repeats of 0 or less they are returned
  // unchanged as 1e300 and 0.
  double best = 1e300, worst = 0;
  for (int k = 0; k < repeats; ++k) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    // steady_clock does not jump when the system time is set, so a difference cannot turn
    // negative. What fn destroys before it returns is part of the measured time.
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, took);
    worst = std::max(worst, took);
  }
  return {best, worst};
}

// q_codec_times(desc, repeats) -> ((encode best, worst), (decode best, worst))
// in seconds: the answer to a local peer encoded and its body decoded as a
// connection does, on the engine's pool, with no Python conversion timed.
PyObject* q_codec_times(PyObject*, PyObject* args) {
  PyObject* desc = nullptr;
  int repeats = 7;
  if (!PyArg_ParseTuple(args, "O|i", &desc, &repeats)) return nullptr;
  auto value = wire_value_from(desc);
  if (!value) return nullptr;
  const wire::ParallelRunner* runner = &brumo::pool_runner();
  // Encoded once before the timing to provide the input for decoding; a value that cannot be
  // encoded is reported here, before the loops start.
  auto message = wire::encode_q_message(*value, wire::MessageType::Response, true, runner);
  if (!message.ok()) return err_to_py(message.error());
  // Skips the 8-byte header, as decode_q_body expects the body alone. The span looks into
  // `message`, which therefore has to outlive the decode runs.
  const std::span<const uint8_t> body = std::span<const uint8_t>(*message).subspan(8);
  // Collects engine errors while the interpreter lock is released. A later failure replaces an
  // earlier one, so the last one is reported.
  brumo::Status failed;
  std::pair<double, double> encode, decode;
  {
    // Gives up the interpreter lock for both loops. Until PyEval_RestoreThread no Python function
    // may be called, which is why errors are stored and not converted inside the lambdas.
    PyThreadState* released = PyEval_SaveThread();
    encode = best_and_worst(repeats, [&] {
      // Times the encoder that yields pieces, not encode_q_message, so joining them into one block
      // is left out of the figure.
      auto pieces = wire::encode_q_message_pieces(*value, wire::MessageType::Response, true, runner);
      if (!pieces.ok()) failed = pieces.error();
    });
    decode = best_and_worst(repeats, [&] {
      auto decoded = wire::decode_q_body(body, 0, runner);
      if (!decoded.ok()) failed = decoded.error();
    });
    PyEval_RestoreThread(released);
  }
  // The timings are dropped if any run failed, since a run that stops early would look fast.
  if (!failed.ok()) return err_to_py(failed.error());
  return Py_BuildValue("((dd)(dd))", encode.first, encode.second, decode.first, decode.second);
}

// brumo_codec_times(desc, repeats) -> ((encode best, worst), (decode best, worst))
// in seconds: the record of an answer to a local peer, and its reading
// from a received payload, with no Python conversion timed.
PyObject* brumo_codec_times(PyObject*, PyObject* args) {
  PyObject* desc = nullptr;
  int repeats = 7;
  if (!PyArg_ParseTuple(args, "O|i", &desc, &repeats)) return nullptr;
  auto value = wire_value_from(desc);
  if (!value) return nullptr;
  auto segments = wire::serde9::serialize(*value, false);
  if (!segments.ok()) return err_to_py(segments.error());
  // The buffer takes over the joined bytes, and the shared pointer lets deserialize_owned hold on
  // to them. Joining happens here once, outside the timed part.
  const std::shared_ptr<arrow::Buffer> payload = arrow::Buffer::FromVector(wire::serde9::join_segments(*segments));
  brumo::Status failed;
  std::pair<double, double> encode, decode;
  {
    PyThreadState* released = PyEval_SaveThread();
    encode = best_and_worst(repeats, [&] {
      // Only the serializing is timed, without compression and without joining the segments.
      auto written = wire::serde9::serialize(*value, false);
      if (!written.ok()) failed = written.error();
    });
    decode = best_and_worst(repeats, [&] {
      // Reset in every run, because deserialize_owned advances it and a second run would otherwise
      // start behind the record.
      uint64_t pos = 0;
      auto read = wire::serde9::deserialize_owned(payload, pos);
      if (!read.ok()) failed = read.error();
    });
    PyEval_RestoreThread(released);
  }
  if (!failed.ok()) return err_to_py(failed.error());
  return Py_BuildValue("((dd)(dd))", encode.first, encode.second, decode.first, decode.second);
}

}  // namespace
}  // namespace corehost_testkit

using namespace corehost_testkit;
// These registrations stand outside the namespace; the using directive above makes the functions
// visible, and the macro names Registrar by its full path.
TESTKIT_FUNCTION(brumo_codec_times, brumo_codec_times, METH_VARARGS,
                 "brumo_codec_times(desc, repeats=7) -> ((encode best, worst), (decode best, worst)) seconds");
TESTKIT_FUNCTION(q_codec_times, q_codec_times, METH_VARARGS,
                 "q_codec_times(desc, repeats=7) -> ((encode best, worst), (decode best, worst)) seconds");
TESTKIT_FUNCTION(brumo_encode, brumo_encode, METH_VARARGS, "brumo_encode(desc, compress=False) -> bytes | error");
TESTKIT_FUNCTION(brumo_decode, brumo_decode, METH_VARARGS, "brumo_decode(bytes, pos=0) -> (desc, pos) | error");
TESTKIT_FUNCTION(brumo_error_response, brumo_error_response, METH_VARARGS, "brumo_error_response(text) -> bytes");
TESTKIT_FUNCTION(brumo_message, brumo_message, METH_VARARGS, "brumo_message(desc, type, compress=False) -> bytes");
TESTKIT_FUNCTION(brumo_read_message, brumo_read_message, METH_VARARGS,
                 "brumo_read_message(bytes) -> (type, desc) | error");
TESTKIT_FUNCTION(bandwidth_tier, bandwidth_tier, METH_VARARGS, "bandwidth_tier(bytes | None) -> (tier, factor)");
TESTKIT_FUNCTION(q_encode, q_encode, METH_VARARGS, "q_encode(desc) -> bytes | error");
TESTKIT_FUNCTION(q_decode, q_decode, METH_VARARGS, "q_decode(bytes, pos=0, strict=False, threads=False) -> (desc, pos)");
TESTKIT_FUNCTION(q_vector, q_vector, METH_VARARGS, "q_vector(bytes, type, as_column) -> desc | error");
TESTKIT_FUNCTION(q_extent, q_extent, METH_VARARGS, "q_extent(body, pos, type) -> end | error");
TESTKIT_FUNCTION(q_compress, q_compress, METH_VARARGS, "q_compress(message, threshold) -> bytes");
TESTKIT_FUNCTION(q_inflate, q_inflate, METH_VARARGS, "q_inflate(compressed_message) -> body | error");
TESTKIT_FUNCTION(q_message, q_message, METH_VARARGS, "q_message(desc, type, local) -> bytes | error");
TESTKIT_FUNCTION(q_read_message, q_read_message, METH_VARARGS, "q_read_message(bytes) -> (type, desc) | error");
