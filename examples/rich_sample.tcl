# A sample configuration and data file for the RICH display, written from Tcl:
#   rich_sample_config DIR          the four map files in DIR
#   rich_sample_data FILE EVENTS    a raw data file of EVENTS events
# The configuration maps all 28 FEDs: per supermodule the ten groups of rows 0-1,
# columns 0-4 are M16 tubes, the other 86 groups M4 tubes; connectors are given
# out in that order. A few tube positions are listed as empty.

proc rich_sample_config {dir} {
    file mkdir $dir
    # M4: ASD channel ch reads anode ch % 4 of tube position ch / 4.
    set fh [open [file join $dir m4wiremap.dat] w]
    puts $fh "# pm pc ch"
    for {set ch 0} {$ch < 16} {incr ch} { puts $fh "[expr {$ch / 4}] [expr {$ch % 4}] $ch" }
    close $fh
    # M16: channel ch of ASD a reads anode ch of tube position a.
    set fh [open [file join $dir m16wiremap.dat] w]
    puts $fh "# pm pc ASD ch"
    for {set a 0} {$a < 4} {incr a} {
        for {set ch 0} {$ch < 16} {incr ch} { puts $fh "$a $ch ASD$a $ch" }
    }
    close $fh

    set asd [open [file join $dir ASD.dat] w]
    set pm [open [file join $dir pm.dat] w]
    puts $asd "# type ASD sm row column FED board connector"
    set p 0
    set serial 0
    for {set sm 0} {$sm < 14} {incr sm} {
        for {set r 0} {$r < 16} {incr r} {
            for {set c 0} {$c < 6} {incr c} {
                set type [expr {$r < 2 && $c < 5 ? 16 : 4}]
                for {set a 0} {$a < ($type == 16 ? 4 : 1)} {incr a} {
                    set mb [expr {$p / 64}]
                    set k [expr {$p % 64}]
                    puts $asd "M$type ASD$a $sm $r $c $mb [expr {$k / 16}] [expr {$k % 16}]"
                    incr p
                }
                foreach {dr dc} {0 0 0 1 1 0 1 1} {
                    incr serial
                    set sn [expr {$serial % 97 == 0 ? [format e%04d $serial] : [format ZA%04d $serial]}]
                    puts $pm "###########################"
                    puts $pm "   tube $serial"
                    puts $pm "\t  type  R5600-00-M$type"
                    puts $pm "\t  serial_no\t$sn"
                    puts $pm "\t  position\t$sm\t[expr {2 * $r + $dr}]\t[expr {2 * $c + $dc}]"
                }
            }
        }
    }
    close $asd
    close $pm
}

# One raw event record: event header, the event-data block, one RICH block
# with a FED record per FED that has hits (at least FED 0), event trailer.
proc rich_sample_event {number time bx hits} {
    # hits: list of {mb k ch}
    array set payload {}
    set payload(0) [lrepeat 128 0]
    foreach hit $hits {
        lassign $hit mb k ch
        if {![info exists payload($mb)]} { set payload($mb) [lrepeat 128 0] }
        set b [expr {2 * $k + $ch / 8}]
        lset payload($mb) $b [expr {[lindex $payload($mb) $b] | (1 << ($ch % 8))}]
    }
    set feds ""
    foreach mb [lsort -integer [array names payload]] {
        append feds [binary format SSSSc128 136 $mb 0 $bx $payload($mb)]
    }
    set evdata [binary format I9S5x10 [list $number $time 0 0 0 0 0 0 0] [list 0 0 $bx 0 0]]
    set slb0 [binary format ISSSSI 76 0 0 0 0 0]$evdata[binary format SS 0 0]
    set rich [binary format ISSSSI [expr {16 + [string length $feds] + 4}] 0 0 0x500 0 0]$feds[binary format SS 0 0]
    set body $slb0$rich
    return [binary format ISSIII [expr {20 + [string length $body] + 4}] 0 0 $number 0 0]$body[binary format I $number]
}

# Events with a ring of hits about a random centre, some noise, and three
# channels that fire in every other event.
proc rich_sample_data {file events} {
    expr {srand(20240611)}
    set fh [open $file wb]
    for {set e 1} {$e <= $events} {incr e} {
        set hits {}
        for {set i 0} {$i < 25} {incr i} {
            lappend hits [list [expr {int(rand() * 28)}] [expr {int(rand() * 64)}] [expr {int(rand() * 16)}]]
        }
        # a ring: consecutive connectors of one FED
        set mb [expr {int(rand() * 28)}]
        set k0 [expr {int(rand() * 56)}]
        for {set i 0} {$i < 40} {incr i} {
            lappend hits [list $mb [expr {$k0 + $i % 8}] [expr {($i * 7) % 16}]]
        }
        if {$e % 2} { lappend hits {3 10 4} {11 40 9} {20 5 15} }
        puts -nonewline $fh [rich_sample_event $e [expr {1700000000 + $e}] [expr {$e % 200}] $hits]
    }
    close $fh
}
