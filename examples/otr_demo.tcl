# otrview demo: otrview otr_demo.tcl DATAFILE
# Opens the file, scans it, shows the first crate with data and the TDC in its
# slot 1. Click a row of the crate picture to see that TDC; "Rescan" scans
# again with the settings in the entries.
#
# Environment:
#   KEP_DEMO_OUTDIR    write both canvases there as PostScript (crate.ps, tdc.ps)
#   KEP_DEMO_AUTOCLOSE close the window after that many seconds

source [file join [file dirname [info script]] otr_windows.tcl]

if {[llength $argv] < 1} {
    puts stderr "usage: otrview otr_demo.tcl DATAFILE"
    exit 2
}
set datafile [lindex $argv 0]

wm title . "otrview demo: [file tail $datafile]"
otr_build_windows
otr_bind_clicks
button .ot.ts.ctl.rescan -text Rescan -command { evscan; otr_show 0 }
pack .ot.ts.ctl.rescan -side right

evinit .ot.ts.f1.tdc .ot.fed -
evopen $datafile
evscan
otr_show 0
update

puts "demo: scanned $datafile; $::otr_status crate $sctdc"
puts "demo: [llength [.ot.fed find withtag sc]] pixels in the crate view,\
      [llength [.ot.ts.f1.tdc find withtag ht]] bars in the TDC view"

if {[info exists env(KEP_DEMO_OUTDIR)] && $env(KEP_DEMO_OUTDIR) ne ""} {
    file mkdir $env(KEP_DEMO_OUTDIR)
    foreach {canvas name} {.ot.fed crate.ps .ot.ts.f1.tdc tdc.ps} {
        set out [file join $env(KEP_DEMO_OUTDIR) $name]
        $canvas postscript -file $out
        puts "demo: wrote $out"
    }
}

if {[info exists env(KEP_DEMO_AUTOCLOSE)] && [string is double -strict $env(KEP_DEMO_AUTOCLOSE)]} {
    puts "demo: closing in $env(KEP_DEMO_AUTOCLOSE) s"
    after [expr {int($env(KEP_DEMO_AUTOCLOSE) * 1000)}] {evclose; exit 0}
}
