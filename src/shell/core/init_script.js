// Injected by the shell into every page of its own.
