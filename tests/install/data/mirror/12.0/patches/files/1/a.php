<?php echo "a";
