# service_worker.cmake -- writes the page's service worker: the list of its files and a version
# that changes with any of them, so a new build replaces what a browser kept.
# Run as: cmake -DPAGE=<page folder> -DFILES="<file;file;...>" -DTEMPLATE=<sw.js.in> -P this
cmake_minimum_required(VERSION 3.18)
set(hashes "")
foreach(f ${FILES})
  file(SHA256 "${PAGE}/${f}" one)
  string(APPEND hashes "${one}")
endforeach()
string(SHA256 hash "${hashes}")
string(SUBSTRING "${hash}" 0 16 VERSION)
set(list "'./'")
foreach(f ${FILES})
  string(APPEND list ", '${f}'")
endforeach()
file(READ "${TEMPLATE}" text)
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
string(REPLACE "@FILES@" "${list}" text "${text}")
file(WRITE "${PAGE}/sw.js" "${text}")
