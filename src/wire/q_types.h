// Constants of the q IPC object encoding: type numbers and the distance
// between the engine's epoch (1970-01-01) and q's (2000-01-01).
#pragma once

#include <cstdint>

namespace brumo::wire::q {

inline constexpr int32_t kEpochDays = 10957;
inline constexpr int64_t kEpochMillis = 946684800000;
inline constexpr int64_t kEpochNanos = 946684800000000000;
inline constexpr int64_t kDayMillis = 86400000;
inline constexpr int64_t kLastNanoOfDay = 86399999999999;

inline constexpr uint8_t kGeneralList = 0;
inline constexpr uint8_t kBoolean = 1;
inline constexpr uint8_t kGuid = 2;
inline constexpr uint8_t kByte = 4;
inline constexpr uint8_t kShort = 5;
inline constexpr uint8_t kInt = 6;
inline constexpr uint8_t kLong = 7;
inline constexpr uint8_t kReal = 8;
inline constexpr uint8_t kFloat = 9;
inline constexpr uint8_t kChar = 10;
inline constexpr uint8_t kSymbol = 11;
inline constexpr uint8_t kTimestamp = 12;
inline constexpr uint8_t kMonth = 13;
inline constexpr uint8_t kDate = 14;
inline constexpr uint8_t kDatetime = 15;
inline constexpr uint8_t kTimespan = 16;
inline constexpr uint8_t kMinute = 17;
inline constexpr uint8_t kSecond = 18;
inline constexpr uint8_t kTime = 19;
inline constexpr uint8_t kTable = 98;
inline constexpr uint8_t kDict = 99;
inline constexpr uint8_t kUnary = 101;
inline constexpr uint8_t kError = 128;

// An atom's type byte: the negated type number as an unsigned byte.
constexpr uint8_t atom(uint8_t type) { return static_cast<uint8_t>(256 - type); }

// Bytes per item of vector types 0 to 19 (0: not fixed width).
inline constexpr uint8_t kItemWidth[20] = {0, 1, 16, 0, 1, 2, 4, 8, 4, 8, 1, 0, 8, 4, 4, 8, 8, 4, 4, 4};

// a - b saturating at the int64 bounds.
constexpr int64_t sub_sat(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return b > 0 ? INT64_MIN : INT64_MAX;
  return out;
}
constexpr int64_t add_sat(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? INT64_MAX : INT64_MIN;
  return out;
}
constexpr int64_t mul_sat(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
  return out;
}

// Engine temporal values as q's: days and instants counted from q's epoch
// (a date beyond q's range is null), times of day in milliseconds,
// datetimes as fractional days.
constexpr int32_t q_date(int32_t days) {
  int32_t out;
  if (__builtin_sub_overflow(days, kEpochDays, &out)) return INT32_MIN;
  return out;
}
constexpr int32_t q_time(int64_t ns) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ns / 1000000)));
}
constexpr double q_datetime(int64_t ms) { return static_cast<double>(sub_sat(ms, kEpochMillis)) / kDayMillis; }
constexpr int64_t q_timestamp(int64_t ns) { return sub_sat(ns, kEpochNanos); }

}  // namespace brumo::wire::q
