# Writes the text of INPUT into OUTPUT as one C++ string constant, so that the program carries it inside
# the binary and reads nothing from disk at run time.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DHEADER=app/core/x/y.h -DNAMESPACE=orvanta::x -DSYMBOL=NAME -P embed_text.cmake
# HEADER declares `extern const char NAME[];` inside NAMESPACE.
file(READ "${INPUT}" content)
string(FIND "${content}" ")orvanta_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter")
endif()
get_filename_component(name "${INPUT}" NAME)
set(out "// Generated from ${name}; edit that file, not this one.\n#include \"${HEADER}\"\n\n")
string(APPEND out "namespace ${NAMESPACE} {\n\nconst char ${SYMBOL}[] = R\"orvanta_text(${content})orvanta_text\";\n\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${out}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
