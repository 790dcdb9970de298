// Keeps the engine library non-empty while its folders fill up.
namespace brumo {
int engine_anchor() { return 0; }
}  // namespace brumo
