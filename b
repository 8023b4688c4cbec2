time,count,edge,distance_ns,other_ns,drift_ms,acc_ns
