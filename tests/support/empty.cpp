// Keeps the support library non-empty before any helper exists.
namespace vrx_test_support_anchor {
int anchor = 0;
}
