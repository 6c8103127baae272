// The views are all in the resource; this library has no code of its own.
namespace {
[[maybe_unused]] constexpr int viewsResource = 0;
}
