# The state store's cost against its size, both axes logarithmic, with a
# line of slope 1 (linear growth) through the 1 000 000-user point of Load +
# Save and the 100 ms target for 100 000 users.
# gnuplot -e "data='state_store.dat'; out='state-store-scaling.png'" state_store.gp
set terminal pngcairo size 900,560 font "sans,11"
set output out
set title "vantrix state store: cost of one run's Load + Save against the state file's size"
set logscale xy
set xlabel "users in the state file"
set ylabel "median time (ms)"
set format x "10^{%L}"
set xrange [5:2000000]
set grid xtics ytics mytics
set key top left box opaque
# The reference line goes through the point of 1 000 000 users, the last row.
stats data every ::3::3 using 2 nooutput
ref = STATS_min
linear(x) = ref * x / 1000000
set arrow from 50000,100 to 200000,100 nohead dashtype 2 lc rgb "#c00000" lw 2
set label "target: 100 000 users < 100 ms" at 12000,60 tc rgb "#c00000"
plot data using 1:2 with linespoints lw 2 pt 7 title "Load + Save (one x509 run)", \
     data using 1:3 with linespoints pt 5 title "Load", \
     data using 1:4 with linespoints pt 9 title "Save", \
     data using 1:5 with linespoints dashtype 3 pt 6 title "JSON decode only", \
     data using 1:6 with linespoints dashtype 3 pt 4 title "JSON encode only", \
     [5:2000000] linear(x) with lines dashtype 2 lc rgb "#808080" title "linear growth"
