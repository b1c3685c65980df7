// Boost.JSON compiled into the tool itself rather than loaded as a shared
// library: one less library to map at every start.
#include <boost/json/src.hpp>
