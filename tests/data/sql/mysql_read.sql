0(SELECT `a\` , "b;" AS c FROM t WHERE a LIKE 'C:\\%' -- x;
) ;  