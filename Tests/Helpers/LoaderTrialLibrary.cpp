// A library the loader trial's peer needs, kept in a folder of its own that only
// LD_LIBRARY_PATH names (as a user-local prefix would be).
extern "C" int quorvanLoaderTrialAnswer() { return 42; }
