1SELECT $1$$ ; $$, E'a\'b', "x;" /* c /* ; */ */ FROM t;
