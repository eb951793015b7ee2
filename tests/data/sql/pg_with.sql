1(WITH n AS (INSERT INTO t VALUES (1) RETURNING *) SELECT 1.5e-3, €$a$, somee'\'; --'
