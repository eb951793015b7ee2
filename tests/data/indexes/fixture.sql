-- The index analyser's fixture: every kind of index the rules must tell apart, with the character
-- sets stated explicitly.
CREATE TABLE orders (
    id INT NOT NULL,
    a INT NOT NULL,
    b INT NOT NULL,
    c INT NOT NULL,
    nm VARCHAR(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci NOT NULL,
    body TEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci,
    pt POINT NOT NULL,
    created DATE,
    PRIMARY KEY (id),
    KEY k_a (a),
    KEY k_ab (a, b),
    KEY k_ab2 (a, b),
    UNIQUE KEY u_ab (a, b),
    KEY k_adesc (a DESC),
    KEY k_nm (nm(10)),
    KEY k_nmc (nm(10), c),
    KEY k_c (c) IGNORED,
    FULLTEXT KEY ft_body (body),
    SPATIAL KEY sp_pt (pt),
    UNIQUE KEY u_body (body),
    KEY k_id (id)
) ENGINE=InnoDB CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE TABLE mem (
    id INT NOT NULL,
    k INT NOT NULL,
    KEY k_k (k),
    KEY k_k2 (k)
) ENGINE=MEMORY CHARACTER SET latin1 COLLATE latin1_swedish_ci;
CREATE TABLE MixedCase (
    Id INT NOT NULL PRIMARY KEY,
    Val INT NOT NULL,
    KEY Ix_Val (Val),
    KEY ix_Val2 (Val)
) ENGINE=InnoDB CHARACTER SET latin1 COLLATE latin1_swedish_ci;
CREATE TABLE parent (
    id INT NOT NULL PRIMARY KEY,
    code INT NOT NULL,
    KEY k_code (code),
    KEY k_id_code (id, code)
) ENGINE=InnoDB CHARACTER SET latin1 COLLATE latin1_swedish_ci;
CREATE TABLE child (
    id INT NOT NULL PRIMARY KEY,
    parent_id INT NOT NULL,
    note INT NOT NULL,
    KEY k_parent (parent_id),
    KEY k_note (note),
    CONSTRAINT fk_parent FOREIGN KEY (parent_id) REFERENCES parent (id)
) ENGINE=InnoDB CHARACTER SET latin1 COLLATE latin1_swedish_ci;
CREATE TABLE usage_t (
    id INT NOT NULL PRIMARY KEY,
    p INT NOT NULL,
    q INT NOT NULL,
    KEY k_p (p),
    KEY k_q (q)
) ENGINE=InnoDB CHARACTER SET latin1 COLLATE latin1_swedish_ci;
CREATE TABLE versioned (
    id INT NOT NULL PRIMARY KEY,
    v INT NOT NULL,
    s VARCHAR(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci NOT NULL,
    KEY k_v (v),
    KEY k_v2 (v)
) ENGINE=InnoDB CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci WITH SYSTEM VERSIONING;
CREATE TABLE texts (
    id INT NOT NULL PRIMARY KEY,
    n INT NOT NULL,
    s47 VARCHAR(47) NOT NULL,
    s48 VARCHAR(48) NOT NULL,
    s191 VARCHAR(191) NOT NULL,
    d DATETIME NOT NULL,
    blob_col BLOB
) ENGINE=InnoDB CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE TABLE latin (
    id INT NOT NULL PRIMARY KEY,
    n INT NOT NULL,
    s191 VARCHAR(191) NOT NULL,
    KEY k_n (n)
) ENGINE=InnoDB CHARACTER SET latin1 COLLATE latin1_swedish_ci;
CREATE VIEW v_orders AS SELECT id, a FROM orders;
INSERT INTO parent VALUES (1, 10), (2, 20), (3, 30);
INSERT INTO child VALUES (1, 1, 5), (2, 2, 6), (3, 3, 7);
INSERT INTO usage_t VALUES (1, 1, 1), (2, 1, 2), (3, 2, 3), (4, 3, 4);
