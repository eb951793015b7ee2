1SELECT $$a;b$$, $t$ $$ $t$, E'\'', "q""r" FROM t WHERE id = $1 -- c/* a /* b */ ; */;
