// start.js -- put before the runtime's own code: the page calls the program's main itself once
// the module is ready. The runtime's own start would go on to its exit when main returns, which
// throws to unwind the stack: a cost the page's first task need not pay, as the page lives on.
Module['noInitialRun'] = true;
Module['onRuntimeInitialized'] = function() { Module['_main'](0, 0); };
