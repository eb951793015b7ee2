// Loaded ahead of the highlighter script inside the program's script engine, which is neither a
// browser nor Node: the script looks for a global "self" to attach "hljs" to, and may report
// deprecations on "console". It also declares "hljs" itself, with what it attached to "self".
//
// Only the SQL grammar is ever used. The packaged script registers every language it bundles, and
// each definition would stay alive in the engine's heap, which the garbage collector walks on
// every collection: with all of them, highlighting thousands of new statements a second paused
// the program for a tenth of a second at a time. So the "self" given to the script watches "hljs"
// being attached and makes its registerLanguage keep SQL alone.
var self = (function () {
    var kept = { sql: true };
    var attached;
    var watcher = {};
    Object.defineProperty(watcher, "hljs", {
        enumerable: true,
        get: function () {
            return attached;
        },
        set: function (value) {
            if (value && value !== attached && typeof value.registerLanguage === "function") {
                var register = value.registerLanguage;
                value.registerLanguage = function (name, language) {
                    if (kept[name] === true)
                        return register.call(value, name, language);
                };
            }
            attached = value;
        }
    });
    return watcher;
})();
var console = {
    log: function () {},
    info: function () {},
    warn: function () {},
    error: function () {}
};
