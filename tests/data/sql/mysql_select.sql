0SELECT a, `b``c` FROM t WHERE d = 'x\'y' AND e = "f" -- note
  # more
/* c; */ ORDER BY 1;
