// Proves the Arrow libraries we link against: an array, a compute kernel, and
// Parquet and IPC files written and read back with ZSTD and LZ4 codecs.
#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/api.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/writer.h>

#include <string>

#include "testkit/testkit.h"

namespace corehost_testkit {
namespace {

// Column x holds 0 to 999 and x2 holds 0 to 1998 in steps of two. The arrays passed to Make must
// stand in the order of the schema's fields.
arrow::Result<std::shared_ptr<arrow::Table>> sample_table() {
  arrow::Int64Builder builder;
  for (int64_t i = 0; i < 1000; ++i) ARROW_RETURN_NOT_OK(builder.Append(i));
  ARROW_ASSIGN_OR_RAISE(auto ints, builder.Finish());
  ARROW_ASSIGN_OR_RAISE(arrow::Datum doubled, arrow::compute::Multiply(ints, arrow::Datum(int64_t{2})));
  auto schema = arrow::schema({arrow::field("x", arrow::int64()), arrow::field("x2", arrow::int64())});
  return arrow::Table::Make(schema, {ints, doubled.make_array()});
}

// The cast to Int64Scalar fits because Sum widens signed integers to int64; a floating-point
// column would yield another scalar type. The name must exist in the table, as GetColumnByName
// gives null otherwise.
arrow::Result<int64_t> sum_column(const std::shared_ptr<arrow::Table>& table, const std::string& name) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum total, arrow::compute::Sum(table->GetColumnByName(name)));
  return total.scalar_as<arrow::Int64Scalar>().value;
}

arrow::Status parquet_roundtrip(const std::shared_ptr<arrow::Table>& table, const std::string& path,
                                arrow::Compression::type codec) {
  {
    ARROW_ASSIGN_OR_RAISE(auto out, arrow::io::FileOutputStream::Open(path));
    auto props = parquet::WriterProperties::Builder().compression(codec)->build();
    // 1 << 16 is the largest number of rows in a row group, so the 1000 sample rows land in one
    // group.
    ARROW_RETURN_NOT_OK(parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), out, 1 << 16, props));
    // Closed explicitly so that a failed close is returned as a status, and before the same path
    // is opened for reading.
    ARROW_RETURN_NOT_OK(out->Close());
  }
  ARROW_ASSIGN_OR_RAISE(auto in, arrow::io::ReadableFile::Open(path));
  ARROW_ASSIGN_OR_RAISE(auto reader, parquet::arrow::OpenFile(in, arrow::default_memory_pool()));
  ARROW_ASSIGN_OR_RAISE(auto back, reader->ReadTable());
  // Equals compares schema and values, not how the rows are split into chunks, so the reader may
  // return other chunk bounds.
  if (!back->Equals(*table)) return arrow::Status::Invalid("parquet round trip changed the table");
  return arrow::Status::OK();
}

arrow::Status ipc_roundtrip(const std::shared_ptr<arrow::Table>& table, const std::string& path,
                            arrow::Compression::type codec) {
  {
    ARROW_ASSIGN_OR_RAISE(auto out, arrow::io::FileOutputStream::Open(path));
    auto options = arrow::ipc::IpcWriteOptions::Defaults();
    // Create returns an error when the Arrow library was built without this codec, so a missing
    // codec shows up here.
    ARROW_ASSIGN_OR_RAISE(options.codec, arrow::util::Codec::Create(codec));
    ARROW_ASSIGN_OR_RAISE(auto writer, arrow::ipc::MakeStreamWriter(out, table->schema(), options));
    ARROW_RETURN_NOT_OK(writer->WriteTable(*table));
    // The writer closes before the file because its Close still writes the end-of-stream marker to
    // out.
    ARROW_RETURN_NOT_OK(writer->Close());
    ARROW_RETURN_NOT_OK(out->Close());
  }
  ARROW_ASSIGN_OR_RAISE(auto in, arrow::io::ReadableFile::Open(path));
  ARROW_ASSIGN_OR_RAISE(auto reader, arrow::ipc::RecordBatchStreamReader::Open(in));
  ARROW_ASSIGN_OR_RAISE(auto back, reader->ToTable());
  if (!back->Equals(*table)) return arrow::Status::Invalid("IPC round trip changed the table");
  return arrow::Status::OK();
}

// The first failing step ends the run with its status, and files written before it stay in dir.
arrow::Result<int64_t> run_toolchain(const std::string& dir) {
  // The compute kernels live in their own library and register on request.
  ARROW_RETURN_NOT_OK(arrow::compute::Initialize());
  ARROW_ASSIGN_OR_RAISE(auto table, sample_table());
  ARROW_RETURN_NOT_OK(parquet_roundtrip(table, dir + "/zstd.parquet", arrow::Compression::ZSTD));
  ARROW_RETURN_NOT_OK(parquet_roundtrip(table, dir + "/lz4.parquet", arrow::Compression::LZ4));
  ARROW_RETURN_NOT_OK(ipc_roundtrip(table, dir + "/zstd.arrows", arrow::Compression::ZSTD));
  // The IPC format accepts only ZSTD and the LZ4 frame format as buffer compression, hence
  // LZ4_FRAME here where the Parquet call takes LZ4.
  ARROW_RETURN_NOT_OK(ipc_roundtrip(table, dir + "/lz4.arrows", arrow::Compression::LZ4_FRAME));
  // The expected sum is 2 * (0 + 1 + ... + 999) = 999000.
  return sum_column(table, "x2");
}

// arrow_toolchain(dir) -> sum of the doubled column; writes four files in dir.
PyObject* arrow_toolchain(PyObject*, PyObject* args) {
  const char* dir = nullptr;
  if (!PyArg_ParseTuple(args, "s", &dir)) return nullptr;
  arrow::Result<int64_t> result;
  // The GIL is released for the file work, so run_toolchain must not touch Python objects. dir
  // points into a string held by args, which stays alive during the call. result is declared
  // earlier because the macro pair opens its own block.
  Py_BEGIN_ALLOW_THREADS
  result = run_toolchain(dir);
  Py_END_ALLOW_THREADS
  if (!result.ok()) {
    PyErr_SetString(PyExc_RuntimeError, result.status().ToString().c_str());
    return nullptr;
  }
  return PyLong_FromLongLong(*result);
}

}  // namespace

TESTKIT_FUNCTION(arrow_toolchain, arrow_toolchain, METH_VARARGS,
                 "arrow_toolchain(dir) -> int: Arrow compute, Parquet and IPC round trips");

}  // namespace corehost_testkit
