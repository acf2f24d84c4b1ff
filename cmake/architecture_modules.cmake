# kyv_architecture_modules(<repo> <out>): the module names of docs/architecture.md's module list,
# in its order (bottom to top), for the checks that hold the doc and the tree together.
function(kyv_architecture_modules repo out)
  file(READ ${repo}/docs/architecture.md doc)
  string(REGEX MATCHALL "\n- `[a-z0-9_]+`:" entries "${doc}")
  set(names)
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "\n- `([a-z0-9_]+)`:" "\\1" name "${entry}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
