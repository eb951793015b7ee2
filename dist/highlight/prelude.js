// Loaded ahead of the highlighter script inside the program's script engine, which is neither a
// browser nor Node: the script looks for a global "self" to attach "hljs" to, and may report
// deprecations on "console".
var self = this;
var console = {
    log: function () {},
    info: function () {},
    warn: function () {},
    error: function () {}
};
