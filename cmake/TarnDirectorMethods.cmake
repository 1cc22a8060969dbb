# cmake -DHEADER=<module>_wrap.h -DWRAPPER=<module>_wrap.cxx -P TarnDirectorMethods.cmake
# The forwarding objects' tables of methods (SWIG's -dirvtable) keep each
# method through tn_own_method (common/tn_methods.i), which holds no
# reference to the object: a bound method would keep it alive for good.
# Each forwarding object's destructor starts with tn_director_end
# (common/tn_forwarding.i): the object leaves the SDK's registries before
# its members and its SDK class's part go.
if(NOT EXISTS "${HEADER}")
  return() # a module without forwarding objects
endif()
file(READ "${HEADER}" _text)
set(_kept "vtable[method_index] = method;")
string(FIND "${_text}" "${_kept}" _at)
if(_at EQUAL -1)
  if(_text MATCHES "vtable\\[method_index\\]")
    message(FATAL_ERROR "${HEADER}: the tables of methods are not written as this step expects")
  endif()
else()
  string(REPLACE "${_kept}" "vtable[method_index] = method = tn_own_method(method, swig_get_self());" _text "${_text}")
  file(WRITE "${HEADER}" "${_text}")
endif()

string(REGEX MATCHALL "\nclass SwigDirector_[A-Za-z0-9_]+ :" _classes "${_text}")
list(LENGTH _classes _class_count)
file(READ "${WRAPPER}" _code)
set(_destructor "\n(SwigDirector_[A-Za-z0-9_]+)::~(SwigDirector_[A-Za-z0-9_]+)\\(\\) {\n")
string(REGEX MATCHALL "${_destructor}" _destructors "${_code}")
list(LENGTH _destructors _destructor_count)
string(FIND "${_code}" "tn_director_end(this);" _done)
if(_done EQUAL -1)
  if(NOT _destructor_count EQUAL _class_count)
    message(FATAL_ERROR "${WRAPPER}: ${_class_count} forwarding classes, ${_destructor_count} destructors written as this step expects")
  endif()
  string(REGEX REPLACE "${_destructor}" "\n\\1::~\\2() {\n  tn_director_end(this);\n" _code "${_code}")
  file(WRITE "${WRAPPER}" "${_code}")
endif()
